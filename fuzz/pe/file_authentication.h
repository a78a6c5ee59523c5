// FileAuthentication of a loaded image-security-driver.efi over fuzzed images and
// "db"/"dbx" (input layout in fuzz/file_authentication_input.h). The driver is
// started once, with Secure Boot on, the OpenSSL signature service, End of DXE
// signalled and the verification handler registered; then its data sections are
// copied, and every input runs from that state: after each input the copy is
// written back and what the platform gained (pool blocks, configuration tables)
// is dropped, instead of loading the image again.
//
// Checked after each input: the call returned (no fault, halt or hang inside the
// image), the status is one FileAuthentication gives, every pool block the input
// left is a table the driver published, and the image execution information table
// adds up to its block.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/uefi/security_arch.h"
#include "common/uefi/verification_trigger.h"
#include "fuzz/file_authentication_input.h"
#include "fuzz/platform_baseline.h"
#include "sim/crypto/signature_service.h"
#include "sim/pe/coverage.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tools/dxe-host/verify/verify_image_origins.h"

namespace pe_fuzz {

using fuzz_support::fail;

class Harness {
 public:
  // Maps the image; with `coverage`, hands its counters and PC table to libFuzzer.
  // Runs from LLVMFuzzerInitialize, before libFuzzer installs its signal handlers.
  explicit Harness(const std::string& path, bool coverage) {
    std::string error;
    mapped_ = sim::pe::LoadedImage::load_file(path, &error);
    if (mapped_ == nullptr) fail(error);
    if (coverage && !sim::pe::register_coverage(*mapped_, &error)) fail(error);
    void* arena = mmap(nullptr, kArena + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED) fail("cannot map the image arena");
    guard_ = static_cast<uint8_t*>(arena) + kArena;
    if (mprotect(guard_, kPage, PROT_NONE) != 0) fail("cannot protect the guard page");
  }

  void run(fuzz_input::FileAuthentication& in) {
    if (runner_ == nullptr) start();
    sim::Platform& p = *platform_;
    fuzz_input::put_variables(p, in);

    // The image ends right at an inaccessible page, so that a read past its end
    // faults inside the image (the loaded code has no sanitizer of its own). An
    // empty input is still an image, of 0 bytes: the buffer is then the guard.
    uint8_t* buffer = guard_ - in.image.size();
    std::copy(in.image.begin(), in.image.end(), buffer);
    service_->forget_owned();
    service_->own(buffer, in.image.size());
    const std::vector<uint8_t>* path = nullptr;
    if (in.origin == fuzz_input::Origin::kFixed) path = &fixed_path_;
    if (in.origin == fuzz_input::Origin::kOptionRom) path = &option_rom_path_;
    if (in.origin == fuzz_input::Origin::kUnknown) path = &unknown_path_;

    EFI_STATUS status = EFI_NOT_STARTED;
    const sim::pe::Outcome o = runner_->run([&] {
      status = security2_->FileAuthentication(
          security2_, path ? reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path->data()) : nullptr, buffer,
          in.image.size(), FALSE);
    });
    if (!o.returned()) fail(o.describe());
    if (status != EFI_SUCCESS && status != EFI_ACCESS_DENIED && status != EFI_SECURITY_VIOLATION)
      fail("FileAuthentication returned " + sim::status_name(status));
    check_and_reset();
  }

 private:
  void start() {
    platform_ = std::make_unique<sim::Platform>();
    sim::Platform& p = *platform_;
    p.use_fuzzing_configuration();
    std::string error;
    runner_ = sim::pe::Runner::create(p, &error);
    if (runner_ == nullptr) fail(error);
    const sim::pe::LoadedImage* image = runner_->add(std::move(mapped_), &error);
    if (image == nullptr) fail(error);
    p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, fuzz_input::kGlobalAttributes, {1});
    service_ = std::make_unique<sim::crypto::SignatureService>(p);
    service_->keep_parses();
    service_->remember_answers();
    fixed_ = std::make_unique<dxe_host::OriginDevices>(p, dxe_host::Origin::kFixed);
    option_rom_ = std::make_unique<dxe_host::OriginDevices>(p, dxe_host::Origin::kOptionRom);
    fixed_path_ = fixed_->image_path("image.efi");
    option_rom_path_ = option_rom_->image_path("image.efi");
    unknown_path_ = dxe_host::OriginDevices(p, dxe_host::Origin::kUnknown).image_path("image.efi");

    EFI_STATUS status = EFI_NOT_STARTED;
    sim::pe::Outcome o = runner_->start(*image, &status);
    if (!o.returned() || EFI_ERROR(status)) fail("the driver did not start: " + o.describe());
    o = runner_->run([&] {
      EFI_HANDLE trigger = nullptr;
      p.protocols.install(&trigger, verification_trigger::kProtocolGuid, nullptr);
      p.signal_event_group(sim::kEndOfDxeEventGroup);
    });
    if (!o.returned()) fail("set-up: " + o.describe());
    void* interface = nullptr;
    if (EFI_ERROR(p.protocols.locate_protocol(EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface)))
      fail("no Security2 protocol");
    security2_ = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);

    snapshot_ = std::make_unique<sim::pe::DataSnapshot>(*image);
    baseline_ = std::make_unique<fuzz_support::PlatformBaseline>(p);
    p.calls.clear();
  }

  void check_and_reset() {
    baseline_->check_and_reset();
    snapshot_->restore();
    service_->close_all();
    service_->calls.clear();  // the service logs every call: keep the log from growing
  }

  static constexpr size_t kPage = 4096;
  static constexpr size_t kArena = (fuzz_input::kMaxInput + kPage - 1) / kPage * kPage;
  uint8_t* guard_ = nullptr;  // the inaccessible page after the image
  std::unique_ptr<sim::pe::LoadedImage> mapped_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<sim::pe::Runner> runner_;  // declared after the platform: goes first
  std::unique_ptr<sim::crypto::SignatureService> service_;
  std::unique_ptr<dxe_host::OriginDevices> fixed_, option_rom_;
  std::vector<uint8_t> fixed_path_, option_rom_path_, unknown_path_;
  EFI_SECURITY2_ARCH_PROTOCOL* security2_ = nullptr;
  std::unique_ptr<sim::pe::DataSnapshot> snapshot_;
  std::unique_ptr<fuzz_support::PlatformBaseline> baseline_;
};

}  // namespace pe_fuzz
