/*
 * Decodes one raw EFI_LOAD_OPTION with libefiboot and copies the fields into an EfibootView; an
 * empty or invalid option returns early with valid false and the other fields at their defaults.
 */
#include "tests/launch/efiboot_reader.h"

// The libefiboot headers carry no C++ linkage of their own.
extern "C" {
#include <efivar/efiboot.h>
}

namespace launch_test {

EfibootView read_with_efiboot(std::vector<uint8_t> option) {
  EfibootView view;
  if (option.empty()) return view;
  auto* loadopt = reinterpret_cast<efi_load_option*>(option.data());
  const ssize_t size = static_cast<ssize_t>(option.size());
  view.valid = efi_loadopt_is_valid(loadopt, option.size()) == 1;
  if (!view.valid) return view;
  view.attributes = efi_loadopt_attrs(loadopt);
  view.description = reinterpret_cast<const char*>(efi_loadopt_desc(loadopt, size));
  const uint16_t path_length = efi_loadopt_pathlen(loadopt, size);
  if (efidp path = efi_loadopt_path(loadopt, size)) {
    char text[512] = {};
    // A path that is missing or cannot be formatted leaves path_text empty while valid stays true.
    if (efidp_format_device_path(text, sizeof text, path, path_length) > 0) view.path_text = text;
  }
  view.optional_data_size = efi_loadopt_optional_data_size(loadopt, option.size());
  return view;
}

}  // namespace launch_test
