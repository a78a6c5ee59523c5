// Device path arguments of steps and sections, in every form a scenario may
// give one:
//
//   null (or absent)                      a NULL pointer
//   "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF)"   the UEFI text form
//   [{"pci_root": 0}, {"pci": [28, 0]}]   nodes, the end node added
//   {"bytes": "7f ff 04 00"}              raw bytes exactly as given (any data form)
//   {"kept": "rom"}                       the very pointer a step kept under that name
//                                         (security.get_image_info "keep")
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uefi/device_path.h"
#include "tools/dxe-host/core/args.h"
#include "tools/dxe-host/core/run.h"

namespace dxe_host {

struct PathArg {
  enum class Kind { kNull, kBytes, kKept };
  Kind kind = Kind::kNull;
  std::vector<uint8_t> bytes;
  std::string kept;
};

// Reads member `key` of `holder`; absent means NULL.
PathArg read_path_arg(const Args& holder, const std::string& key);
// A path that must be bytes (text, nodes or {"bytes"}): for platform set-up.
std::vector<uint8_t> read_path_bytes(const Args& holder, const std::string& key);
// Node arrays alone (the older form), the end node added.
std::vector<uint8_t> read_path_nodes(const Args& holder, const std::string& key);
// The text form to bytes; false with *why on a form this tool does not read.
bool parse_path_text(const std::string& text, std::vector<uint8_t>* out, std::string* why);

// The pointer to hand to a driver: NULL, a copy of the bytes kept alive for the
// run, or the kept pointer (NULL with *missing set when nothing was kept under
// that name).
const EFI_DEVICE_PATH_PROTOCOL* resolve_path(Run& run, const PathArg& arg, bool* missing = nullptr);
// Keeps a pointer a driver returned under a name, for later {"kept": name}.
void keep_path(Run& run, const std::string& name, const EFI_DEVICE_PATH_PROTOCOL* path);

// "NULL", or the text form.
std::string describe_path(const EFI_DEVICE_PATH_PROTOCOL* path);
// The text form of path bytes of any content (read from a guarded copy).
std::string describe_path_bytes(const std::vector<uint8_t>& bytes);

}  // namespace dxe_host
