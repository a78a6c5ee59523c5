// The images verify-image judges: each IMAGE argument that is a file, and every
// regular file below each argument that is a folder whose first bytes are "MZ"
// (sorted by path; symlinks are not followed; other files are skipped and
// counted). A file found in a folder lies on the disk at its path below that
// folder, so that ESP/EFI/BOOT/BOOTX64.EFI is \EFI\BOOT\BOOTX64.EFI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dxe_host {

struct ImageFile {
  std::string path;          // as shown, and where it is read from
  std::u16string disk_path;  // its file path on the disk; empty for a file named on its own
  uint64_t size = 0;
};

struct ImageList {
  std::vector<ImageFile> files;
  size_t skipped = 0;  // files below the folders that are no image, or symlinks
};

// nullopt when every argument was taken, else the path and what is wrong
// (missing, a folder that cannot be read or holds no image, a file below one
// that cannot be read).
std::optional<std::string> collect_images(const std::vector<std::string>& arguments, ImageList* out);

}  // namespace dxe_host
