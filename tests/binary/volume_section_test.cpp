// The "firmware_volumes" platform section: a volume image file is checked when
// the scenario loads (a damaged one stops it, naming the file and the damage)
// and put on the platform with its files readable through Firmware Volume2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "sim/firmware_volume.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace {

constexpr EFI_GUID kVolume = {0x5EC0F1A1, 0x0000, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x78}};
constexpr EFI_GUID kFile = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// The process id in the name keeps test processes running at the same time from overwriting each
// other's file. The caller has to unlink it.
std::string write_volume(const std::string& name, std::vector<uint8_t> image) {
  const std::string path = "/tmp/dxe-volume-section-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

std::vector<uint8_t> one_file_volume() {
  return sim::FirmwareVolume::build_image(kVolume, {{kFile, {{EFI_SECTION_RAW, {1, 2, 3}}}}});
}

dxe_host::Scenario with_volume(const std::string& path) {
  dxe_host::Options options;
  return dxe_host::parse_scenario("{\"platform\": {\"firmware_volumes\": [\"" + path + "\"]}, \"steps\": []}", "s.json",
                                  options);
}

TEST(VolumeSection, ADamagedVolumeStopsTheScenarioWithItsReason) {
  std::vector<uint8_t> image = one_file_volume();
  // Byte 50 is the low byte of the volume header's 16-bit checksum, so flipping one bit breaks the
  // header sum and leaves the other fields intact.
  image[50] ^= 1;
  const std::string path = write_volume("bad.fv", image);
  try {
    with_volume(path);
    // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + path + "\" is refused: bad volume header checksum"), std::string::npos)
        << e.what();
  }
  unlink(path.c_str());
  try {
    with_volume("/nonexistent.fv");
    FAIL() << "accepted";
  } catch (const dxe_host::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("\"/nonexistent.fv\" cannot be read"), std::string::npos) << e.what();
  }
}

TEST(VolumeSection, AVolumeIsInstalledWithItsFiles) {
  const std::string path = write_volume("good.fv", one_file_volume());
  const dxe_host::Scenario s = with_volume(path);
  // The file is removed before the section runs, which shows that the image was read while the
  // scenario was parsed.
  unlink(path.c_str());
  dxe_host::Options options;
  dxe_host::Run run(options);
  // Parsing only prepares the sections; the protocol can be located once their actions have been
  // applied to this run.
  for (const dxe_host::PreparedSection& section : s.sections) section.action(run);
  void* interface = run.locate(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  ASSERT_NE(interface, nullptr);
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
  // A null buffer asks ReadSection to allocate one, which is why the test gives it back to the
  // platform pool at the end.
  void* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  ASSERT_EQ(fv->ReadSection(fv, &kFile, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  // The three payload bytes alone, without the section header.
  EXPECT_EQ(size, 3u);
  run.platform().pool.free(buffer);
}

}  // namespace
