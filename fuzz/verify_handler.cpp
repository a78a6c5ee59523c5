// The image verification handler, linked natively, over fuzzed images and
// "db"/"dbx" (fuzz/file_authentication_input.h) with the OpenSSL signature
// service, Secure Boot on and every origin's policy "verify". One platform for
// the whole run; each input must return EFI_SUCCESS or EFI_ACCESS_DENIED, free
// what it allocated but the published tables, and leave a table that adds up.
#include <memory>

#include "common/startup.h"
#include "fuzz/file_authentication_input.h"
#include "fuzz/platform_baseline.h"
#include "security/verify/handler.h"
#include "security/verify/state.h"
#include "sim/crypto/signature_service.h"
#include "sim/device_path_builder.h"
#include "sim/text.h"
#include "tools/dxe-host/verify/verify_image_origins.h"

namespace {

struct Bench {
  sim::Platform p;
  sim::crypto::SignatureService service{p};
  dxe_host::OriginDevices fixed{p, dxe_host::Origin::kFixed};
  dxe_host::OriginDevices option_rom{p, dxe_host::Origin::kOptionRom};
  std::vector<uint8_t> fixed_path = fixed.image_path("image.efi");
  std::vector<uint8_t> option_rom_path = option_rom.image_path("image.efi");
  std::vector<uint8_t> unknown_path = dxe_host::OriginDevices(p, dxe_host::Origin::kUnknown).image_path("image.efi");
  std::unique_ptr<fuzz_support::PlatformBaseline> baseline;
  Bench() {
    p.use_fuzzing_configuration();
    service.keep_parses();
    service.remember_answers();
    startup::cache_firmware_tables(nullptr, p.system_table());
    baseline = std::make_unique<fuzz_support::PlatformBaseline>(p);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench* bench = new Bench;
  fuzz_input::FileAuthentication in;
  if (!fuzz_input::split(data, size, &in)) return -1;
  sim::Platform& p = bench->p;
  fuzz_input::put_variables(p, in);
  namespace verify = security::verify;
  verify::state = {};
  verify::state.setup.secure_boot = 1;
  verify::state.setup.policy[4] = verify::state.setup.policy[5] = verify::state.setup.policy[6] = 4;
  verify::state.setup.service = bench->service.interface();

  // The image in a block of its own size, so that any read past it is caught; an
  // empty input is an image of 0 bytes, not a call without an image.
  static uint8_t empty_image = 0;
  uint8_t* image = in.image.empty() ? &empty_image : in.image.data();
  bench->service.forget_owned();
  bench->service.own(image, in.image.size());
  const std::vector<uint8_t>* path = in.origin == fuzz_input::Origin::kFixed       ? &bench->fixed_path
                                     : in.origin == fuzz_input::Origin::kOptionRom ? &bench->option_rom_path
                                     : in.origin == fuzz_input::Origin::kUnknown   ? &bench->unknown_path
                                                                                   : nullptr;
  const EFI_STATUS status =
      verify::image_verification_handler(0, path ? sim::as_path(*path) : nullptr, image, in.image.size(), FALSE);
  if (status != EFI_SUCCESS && status != EFI_ACCESS_DENIED)
    fuzz_support::fail("the handler returned " + sim::status_name(status));
  bench->baseline->check_and_reset();
  bench->service.close_all();
  bench->service.calls.clear();  // the service logs every call: keep the log from growing
  return 0;
}
