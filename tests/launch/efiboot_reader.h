// libefiboot's view of one EFI_LOAD_OPTION. Kept in its own file: the libefivar
// headers define the variable attribute names as macros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launch_test {

struct EfibootView {
  bool valid = false;
  uint32_t attributes = 0;
  std::string description;
  std::string path_text;  // efidp_format_device_path
  long optional_data_size = -1;
};

EfibootView read_with_efiboot(std::vector<uint8_t> option);

}  // namespace launch_test
