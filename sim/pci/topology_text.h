// A PCI topology and its padding settings in a few lines of text, for scenarios
// and tests. Indentation (two spaces a level) puts a line below the port above it.
//
//   chipset 12                                   (12, 28 or unknown)
//   root 1C.0 hotplug listed port=1 buses=32 mem=1000 io=0   (buses, MB, KB)
//     switch 1+ 2+ 3+ 4                          (downstream port devices, + = hot-plug)
//       @1 switch 0+ 1+                          (below downstream port 1 of that switch)
//         @0 endpoint
//       @2 endpoint
//   root 01.0 hotplug listed buses=4 mem=64 io=4
//   root 1C.0 bridge=1 hotplug                   (a root port under root bridge 1)
//   endpoint 1F.3                                (a function on bus 0; endpoint and
//                                                 bridge take D.F anywhere, default 0.0)
//
// Downstream ports and @ selectors take a device or device.function ("2.1+",
// "@2.1"); functions of one device make it multi-function.
// A root port at device 27-29 is a chipset root port: `listed` switches its
// "PchSetup" hot-plug byte (index port - 1) and buses/mem/io fill its "PchSetup"
// fields by port number. At device 1 or 6 it is a processor root port: `listed`
// switches its processor port block byte and the sizes go to "SaSetup" by function.
#pragma once

#include <string>
#include <vector>

#include "sim/pci/model.h"
#include "sim/ports/ports.h"

namespace sim::pci {

// Builds the model and the platform data of these lines. Every word and number
// is checked: a bad one fails with "topology line N: why" (or "SOURCE:N: why"
// when a source file is named), the allowed range included.
//
// Numbers are whole, decimal or 0x hexadecimal, without units: port= 1-28 (the
// chipset root port number; 1-24 when listed), bridge= 0-1, buses= 0-255 (bus
// numbers), mem= 0-65535 (megabytes), io= 0-255 (kilobytes). buses=, mem= and io=
// need hotplug or listed, and a root port with setup fields (chipset devices
// 1B-1D, processor devices 1 and 6 with function 0-3).
// *failed_line, when given, receives the index of the line a failure names.
bool build_topology(const std::vector<std::string>& lines, Model& model, ports::Setup& setup, ports::Tables& tables,
                    std::string* error, const std::string& source = "", size_t* failed_line = nullptr);

// The words of a topology line with their ranges and units, for help texts.
constexpr const char* kTopologyWords =
    "lines: chipset 12|28|unknown; root D.F [hotplug] [listed] [port=1-28] [bridge=0-1] [buses=0-255] "
    "[mem=0-65535 (MB)] [io=0-255 (KB)]; switch D[.F][+] ... (+: hot-plug); @D[.F] below a switch port; "
    "endpoint [D.F]; bridge [D.F]. Numbers decimal or 0x hexadecimal, without units; D.F hexadecimal";

// The road of the boot report and the tests: a root port with a switch behind a
// switch, a processor root port, and a root port that is not a hot-plug controller.
const std::vector<std::string>& default_road();

}  // namespace sim::pci
