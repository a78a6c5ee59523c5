// Header validation and image information over any bytes, through the
// verification reader: every read stays inside the image, and a validated image
// has its headers inside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/startup.h"
#include "fuzz/verify_template.h"
#include "security/verify/handler.h"
#include "security/verify/pecoff.h"
#include "security/verify/state.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  std::vector<uint8_t> image = verify_fuzz::image_from(data, size);
  security::verify::state = {};
  security::verify::state.context.image = image.data();
  security::verify::state.context.image_size = image.size();
  security::verify::ImageInfo info = {};
  info.read = security::verify::read_verified_image;
  info.handle = image.data();
  if (!EFI_ERROR(security::verify::image_information(&info)) && info.size_of_headers > image.size()) __builtin_trap();
  if (p.pool.outstanding() != 0) __builtin_trap();
  return 0;
}
