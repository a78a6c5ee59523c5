// The simulated firmware volume: its protocols serve the files it was built
// from, and its image is a PI volume that an outside parser reads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/device_path.h"
#include "sim/device_path_builder.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/shell.h"

namespace {

constexpr EFI_GUID kVolume = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Used as file names inside the volume. The volume's own GUID is not one of them, and looking it
// up as a file has to fail.
constexpr EFI_GUID kFileA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFileB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};

// A freeform section's data starts with its 16-byte subtype GUID.
const std::vector<uint8_t> kFreeform = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 1, 2,
                                        3,    4,    5,    6,    7,    8,    9,    8,    7};

std::vector<sim::FvFile> two_files() {
  return {{kFileA,
           {{EFI_SECTION_RAW, {1, 2, 3}}, {EFI_SECTION_FREEFORM_SUBTYPE_GUID, kFreeform}, {EFI_SECTION_RAW, {4, 5}}}},
          {kFileB, {{EFI_SECTION_USER_INTERFACE, {'B', 0, 0, 0}}}, EFI_FV_FILETYPE_DRIVER}};
}

// Returns the interface found on the handle, cast to its protocol type. Callers check it for null
// before using it.
EFI_FIRMWARE_VOLUME2_PROTOCOL* fv2(sim::Platform& p, EFI_HANDLE h) {
  return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(p.protocols.find(h, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
}

TEST(SimFirmwareVolume, ReadSectionByTypeAndInstance) {
  sim::Platform p;
  EFI_HANDLE h = sim::FirmwareVolume::install(p, kVolume, two_files());
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = fv2(p, h);
  ASSERT_NE(fv, nullptr);
  struct Case {
    const EFI_GUID* file;
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS status;
    std::vector<uint8_t> data;
  } cases[] = {
      {&kFileA, EFI_SECTION_RAW, 0, EFI_SUCCESS, {1, 2, 3}},
      {&kFileA, EFI_SECTION_RAW, 1, EFI_SUCCESS, {4, 5}},
      {&kFileA, EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}},
      {&kFileA, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, EFI_SUCCESS, kFreeform},
      {&kFileB, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}},
      {&kVolume, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    // A null buffer asks ReadSection to allocate one from the pool. The caller then owns it and
    // frees it below.
    void* buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    EXPECT_EQ(fv->ReadSection(fv, c.file, c.type, c.instance, &buffer, &size, &auth), c.status);
    // A failed read hands over nothing to compare or free.
    if (c.status != EFI_SUCCESS) continue;
    ASSERT_TRUE(p.pool.owns(buffer));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size), c.data);
    p.boot_services()->FreePool(buffer);
  }
  // Would show a buffer allocated by one of the failing reads, which the loop does not free.
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST(SimFirmwareVolume, ReadSectionIntoShortBufferWarns) {
  sim::Platform p;
  EFI_HANDLE h = sim::FirmwareVolume::install(p, kVolume, two_files());
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = fv2(p, h);
  uint8_t small[2] = {};
  // A non-null pointer makes ReadSection fill the caller's memory instead of allocating.
  void* buffer = small;
  UINTN size = sizeof small;
  UINT32 auth = 0;
  EXPECT_EQ(fv->ReadSection(fv, &kFileA, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  // The size comes back as the full 3 bytes of the section, although only 2 fit. The part that
  // fits is still copied, so the second byte is 2.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small[1], 2);
}

TEST(SimFirmwareVolume, HandleCarriesPathBlockProtocolAndMappedHeader) {
  sim::Platform p;
  EFI_HANDLE parent = p.protocols.new_handle();
  sim::FirmwareVolumeOptions options;
  options.parent = parent;
  EFI_HANDLE h = sim::FirmwareVolume::install(p, kVolume, two_files(), options);
  auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(p.protocols.find(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(sim::hex(path, device_path::size(path)), sim::hex(sim::volume_node_path(kVolume).data(), 24));
  auto* fvb =
      static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*>(p.protocols.find(h, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID));
  ASSERT_NE(fvb, nullptr);
  EXPECT_EQ(fvb->ParentHandle, parent);
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(fvb->GetPhysicalAddress(fvb, &base), EFI_SUCCESS);
  sim::FirmwareVolume* volume = sim::FirmwareVolume::on(p, h);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(base, volume->base);
  EXPECT_EQ(p.hardware.read_physical(base + 32, 4), volume->image.size());
  EXPECT_EQ(p.hardware.read_physical(base + 40, 4), EFI_FVH_SIGNATURE);
  // A second volume does not overlap the first.
  EFI_HANDLE h2 = sim::FirmwareVolume::install(p, kVolume, {});
  EXPECT_GE(sim::FirmwareVolume::on(p, h2)->base, base + volume->image.size());
}

// Returns what the command printed and drops its result, so a caller has to judge success by other
// means.
std::string run(const std::string& command) {
  std::string out;
  test_shell::command(command, &out);
  return out;
}

// UEFIExtract (uefitool-cli) parses the image and lists the volume, its files and sections.
TEST(SimFirmwareVolume, OutsideParserReadsTheImage) {
  // The outside tool is optional, and without it the test is skipped instead of failing.
  if (std::system("command -v UEFIExtract >/dev/null 2>&1") != 0) GTEST_SKIP() << "UEFIExtract not installed";
  const std::vector<uint8_t> image = sim::FirmwareVolume::build_image(kVolume, two_files());
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/simfvXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/volume.fv";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the parser opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  run("cd " + std::string(dir) + " && UEFIExtract volume.fv report 2>&1");
  std::ifstream report(file + ".report.txt");
  std::stringstream text;
  text << report.rdbuf();
  const std::string r = text.str();
  // Removes the directory before the checks, so a failed assertion leaves nothing behind. The
  // report is already held in `r`.
  run("rm -rf " + std::string(dir));
  // An absent or unreadable report gives an empty string. Without this check the two searches
  // below for "invalid" would pass on it.
  ASSERT_FALSE(r.empty());
  EXPECT_NE(r.find(sim::guid_to_string(kFileA)), std::string::npos) << r;
  EXPECT_NE(r.find(sim::guid_to_string(kFileB)), std::string::npos) << r;
  EXPECT_NE(r.find("Freeform subtype GUID"), std::string::npos) << r;
  // The search is case-sensitive, so both spellings are looked for.
  EXPECT_EQ(r.find("invalid"), std::string::npos) << r;
  EXPECT_EQ(r.find("Invalid"), std::string::npos) << r;
}

}  // namespace
