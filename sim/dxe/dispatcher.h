// The DXE dispatcher of the simulated platform: it finds the driver files of
// the platform's firmware volumes (handle database order, then file order),
// evaluates each file's dependency expression against the installed protocols
// and starts every driver whose expression is TRUE, scanning again from the
// first volume after each start until no further driver can start.
//
// As a DXE core does, once the Security2 (or else the Security) architectural
// protocol is installed, each image read from a volume is first handed to
// FileAuthentication (FileAuthenticationState) with the file's device path;
// an image it refuses is not started and not tried again.
//
//   auto entries = sim::dispatch(p, [&](const sim::DriverFile& f, EFI_HANDLE* image, std::string* why) {
//     return sim::start_driver_from(p, entry_of(f.image), f.volume, image);
//   });
//
// A volume may hold the DXE a-priori file (kDxeAprioriFile: a freeform file
// whose first RAW section is a list of file names): the driver files it names
// are started first, in its order, before any expression is evaluated, and
// their own expressions are not evaluated (a PI DXE core ignores them). A
// named file the volume does not hold as a driver is reported unusable.
//
// A file handled once (started, refused, or unusable) is never handled again;
// files still waiting are looked at again by the next call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/uefi/base.h"
#include "sim/dxe/dependency_expression.h"

namespace sim {

class Platform;

// The name of the DXE a-priori file (PI specification, volume 2).
constexpr EFI_GUID kDxeAprioriFile = {0xFC510EE7, 0xFFDC, 0x11D4, {0xBD, 0x41, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct DriverFile {
  EFI_HANDLE volume = nullptr;  // the handle of the volume that holds it
  EFI_GUID volume_name = {};
  EFI_GUID name = {};
  std::string ui_name;  // its USER_INTERFACE section, or empty
  bool has_dependency = false;
  std::vector<uint8_t> dependency;  // its DXE_DEPEX section
  bool has_image = false;
  std::vector<uint8_t> image;        // its PE32 section
  std::vector<uint8_t> device_path;  // the volume's path and FvFile(name)
};

enum class DispatchOutcome {
  kStarted,   // its entry point ran; status is what it returned
  kRefused,   // the Security protocol refused it; status is why
  kUnusable,  // no image, a malformed expression, or a load failure; why says which
  kWaiting,   // its expression is FALSE; waiting_for lists what is missing
};

struct DispatchEntry {
  DriverFile file;
  DispatchOutcome outcome = DispatchOutcome::kWaiting;
  EFI_STATUS status = EFI_SUCCESS;
  bool apriori = false;        // named by its volume's a-priori file
  bool authenticated = false;  // handed to the Security protocol before it started
  EFI_STATUS authentication = EFI_SUCCESS;
  EFI_HANDLE image_handle = nullptr;
  std::vector<EFI_GUID> waiting_for;
  std::string why;
};

// Starts one driver; returns its entry point's status and its image handle. An
// image that cannot be loaded gives EFI_LOAD_ERROR with *why set (the file then
// counts as unusable).
using StartDriverFile = std::function<EFI_STATUS(const DriverFile& file, EFI_HANDLE* image_handle, std::string* why)>;

// Dispatches until nothing more can start. The result lists what happened in
// order (started, refused and unusable files), then the files left waiting.
std::vector<DispatchEntry> dispatch(Platform& p, const StartDriverFile& start);

// The architectural protocols a driver file without a dependency expression
// waits for (it starts once all of them are installed).
const std::vector<EFI_GUID>& all_architectural_protocols();

}  // namespace sim
