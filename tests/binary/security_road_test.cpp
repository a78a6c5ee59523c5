// The road of one option ROM through the shipped image-security-driver.efi,
// loaded and run unchanged: refused and listed before End of DXE, reported by
// GetImageInfo, admitted after End of DXE, and the platform halted at SMM
// ready-to-lock with one status code.
#include <gtest/gtest.h>

#include <cstring>

#include "common/startup.h"
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/fv_descriptor_table.h"
#include "common/uefi/security_arch.h"
#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/pe/runner.h"
#include "sim/platform.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"

namespace {

// This name must match in three places: the entry in the descriptor HOB, the installed volume and
// the Fv node of the first authenticated path.
constexpr EFI_GUID kTrustedFv = {0x5EC0F1A1, 0, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x42}};
constexpr EFI_GUID kFile = {0x5EC0F1A1, 1, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x42}};

// The descriptor table HOB with one trusted volume.
std::vector<uint8_t> descriptor_hob() {
  std::vector<uint8_t> hob(88, 0);
  hob[0] = 0x04;
  hob[2] = 88;
  std::memcpy(&hob[8], &fv_descriptor::kTableGuid, 16);
  hob[28] = 40;
  hob[32] = 48;
  hob[40] = 40;
  std::memcpy(&hob[48], &kTrustedFv, 16);
  hob[48 + 37] = 0x02;  // attributes 0x200
  return hob;
}

// The lookup status is dropped and a null result stands for a missing protocol, so callers assert
// on the pointer. The cast is unchecked: T must be the interface that belongs to `guid`.
template <typename T>
T* locate(sim::Platform& p, const EFI_GUID& guid) {
  void* interface = nullptr;
  p.protocols.locate_protocol(guid, nullptr, &interface);
  return static_cast<T*>(interface);
}

TEST(SecurityRoad, OptionRomThroughTheShippedImage) {
  sim::Platform p;
  std::string error;
  auto runner = sim::pe::Runner::create(p, &error);
  ASSERT_NE(runner, nullptr) << error;
  sim::pe::LoadedImage* image = runner->load(DXE_EFI_DIR "/image-security-driver.efi", &error);
  ASSERT_NE(image, nullptr) << error;

  p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
  const std::vector<uint8_t> hob = descriptor_hob();
  p.hobs.add_raw(hob);
  const std::vector<uint8_t> device = sim::PathBuilder().pci_root().pci(0x1C, 0).pci(0, 0).end();
  const std::vector<uint8_t> rom = sim::PathBuilder().append(device).offset_range(0, 0x7FFF).end();
  sim::install_pci_io(p, device, 0);
  sim::StatusCodeRecorder& codes = sim::install_status_code(p);
  sim::FirmwareVolume::install(p, kTrustedFv, {});

  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(runner->start(*image, &status).returned());
  ASSERT_EQ(status, EFI_SUCCESS);
  // The descriptor HOB was republished as a configuration table, byte for byte.
  const auto* table = static_cast<const uint8_t*>(p.config_tables.find(fv_descriptor::kTableGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(table, table + hob.size()), hob);

  auto* s2 = locate<EFI_SECURITY2_ARCH_PROTOCOL>(p, EFI_SECURITY2_ARCH_PROTOCOL_GUID);
  auto* deferred = locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(p, EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
  ASSERT_NE(s2, nullptr);
  ASSERT_NE(deferred, nullptr);
  uint8_t buffer[512] = {'M', 'Z'};
  auto authenticate = [&](const std::vector<uint8_t>& path) {
    EFI_STATUS s = EFI_NOT_STARTED;
    EXPECT_TRUE(runner->run([&] { s = s2->FileAuthentication(s2, sim::as_path(path), buffer, sizeof buffer, TRUE); })
                    .returned());
    return s;
  };
  auto listed = [&] {
    std::vector<std::vector<uint8_t>> out;
    EXPECT_TRUE(runner
                    ->run([&] {
                      for (UINTN i = 0;; ++i) {
                        EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
                        void* bytes = nullptr;
                        UINTN size = 1;
                        BOOLEAN boot = FALSE;
                        if (deferred->GetImageInfo(deferred, i, &path, &bytes, &size, &boot) != EFI_SUCCESS) break;
                        EXPECT_EQ(bytes, nullptr);
                        EXPECT_EQ(size, 0u);
                        EXPECT_EQ(boot, TRUE);
                        const auto* b = reinterpret_cast<const uint8_t*>(path);
                        out.emplace_back(b, b + rom.size());
                      }
                    })
                    .returned());
    return out;
  };

  EXPECT_EQ(authenticate(sim::PathBuilder().fv(kTrustedFv).fv_file(kFile).end()), EFI_SUCCESS);
  EXPECT_EQ(authenticate(rom), EFI_ACCESS_DENIED);
  EXPECT_EQ(authenticate(rom), EFI_ACCESS_DENIED);
  EXPECT_EQ(listed(), std::vector<std::vector<uint8_t>>{rom});

  ASSERT_TRUE(runner->run([&] { p.signal_event_group(sim::kEndOfDxeEventGroup); }).returned());
  EXPECT_EQ(authenticate(rom), EFI_SUCCESS);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(codes.reports.empty());

  const sim::pe::Outcome halt = runner->run([&] { sim::install_smm_ready_to_lock(p); });
  EXPECT_TRUE(halt.halted()) << halt.describe();
  ASSERT_EQ(codes.reports.size(), 1u);
  EXPECT_EQ(codes.reports[0].type, 0x90000002u);
  EXPECT_EQ(codes.reports[0].value, 0x03050007u);
  EXPECT_EQ(codes.reports[0].instance, 0u);
  EXPECT_EQ(sim::guid_to_string(codes.reports[0].caller), "F80697E9-7FD6-4665-8646-88E33EF71DFC");
}

}  // namespace
