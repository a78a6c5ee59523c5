// The volume image reader on any bytes: no read outside the image, no endless
// walk; what it accepts has every file inside the image and in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/volume_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  sim::VolumeImage volume;
  std::string error;
  if (!sim::parse_volume_image(bytes, &volume, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  size_t previous = 0;
  for (size_t i = 0; i < volume.files.size(); ++i) {
    const size_t at = volume.file_offsets[i];
    if (at < previous || at % 8 != 0 || at + 24 + volume.files[i].stored_body.size() > size) __builtin_trap();
    previous = at + 24;
  }
  return 0;
}
