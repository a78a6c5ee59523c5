// Reading volume image files: a good image comes back file by file and serves
// ReadFile and ReadSection as stored; every kind of damage is refused with a
// message that names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "sim/volume_image.h"

namespace {

// Parses volume images made by the builder and checks what comes back, first as parsed data and
// then through the firmware volume protocols of a simulated platform. The helpers patch raw bytes
// at fixed offsets from the start of the volume or of a file. Both kinds of header carry a
// checksum, so an edit inside one must be followed by the matching fix function, or the parser
// stops at the checksum before it reaches the intended check; some damage cases leave the fix out
// on purpose. Images are built afresh for each use, so edits do not carry over.
constexpr EFI_GUID kVolume = {0x5EC0F1A1, 0x0000, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x77}};
constexpr EFI_GUID kFileA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFileB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};
// The builder's layout: 72-byte header, 20-byte extended header, files from 0x60.
constexpr size_t kFirstFile = 0x60;

std::vector<sim::FvFile> two_files() {
  return {
      {kFileA, {{EFI_SECTION_RAW, {1, 2, 3}}, {EFI_SECTION_USER_INTERFACE, {'A', 0, 0, 0}}}, EFI_FV_FILETYPE_DRIVER},
      {kFileB, {{EFI_SECTION_RAW, {9, 8, 7, 6, 5}}}}};
}

std::vector<uint8_t> good_image() { return sim::FirmwareVolume::build_image(kVolume, two_files()); }

// The size field is 24 bits wide and counts the 24-byte file header too. The mask drops the fourth
// byte read, which is the file's state at offset 23.
uint32_t file_size(const std::vector<uint8_t>& v, size_t at) { return sim::u32(v, at + 20) & 0xFFFFFF; }
// Files start on 8-byte boundaries: a first file of 33 bytes would end at 0x81 and put the second
// at 0x88.
size_t second_file(const std::vector<uint8_t>& v) { return (kFirstFile + file_size(v, kFirstFile) + 7) & ~size_t{7}; }

// Makes a file's header checksum hold again after an edit of its header.
void fix_file_header(std::vector<uint8_t>& v, size_t at) {
  // Zeroed first, or the old checksum would be counted into the new one.
  v[at + 16] = 0;
  uint8_t sum = 0;
  // Bytes 17 (file checksum) and 23 (state) stay out of the sum, so the state can be edited
  // without touching the header checksum.
  for (size_t i = 0; i < 24; ++i)
    if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + v[at + i]);
  // Brings the header's sum to zero modulo 256: a sum of 0x30 stores 0xD0, and a sum of 0 wraps
  // back to 0.
  v[at + 16] = static_cast<uint8_t>(0x100 - sum);
}

// Makes a checked file's data checksum hold again after an edit of its data or
// size, so that a damage case meets the check it is for.
void fix_file_data(std::vector<uint8_t>& v, size_t at) {
  uint8_t sum = 0;
  for (size_t i = at + 24; i < at + file_size(v, at); ++i) sum = static_cast<uint8_t>(sum + v[i]);
  v[at + 17] = static_cast<uint8_t>(0x100 - sum);
}

// Writes 24 bits, lowest byte first, and leaves the state byte behind them alone. Since it ends by
// renewing the checksum, other header edits belong before the call.
void set_file_size(std::vector<uint8_t>& v, size_t at, uint32_t size) {
  v[at + 20] = static_cast<uint8_t>(size);
  v[at + 21] = static_cast<uint8_t>(size >> 8);
  v[at + 22] = static_cast<uint8_t>(size >> 16);
  fix_file_header(v, at);
}

// The header's 16-bit words, over the length stored at offset 48, must add up to zero modulo
// 0x10000. The checksum at 50 is cleared first so that it does not count itself.
void fix_volume_header(std::vector<uint8_t>& v) {
  sim::put16(v, 50, 0);
  uint16_t sum = 0;
  for (size_t i = 0; i < sim::u16(v, 48); i += 2) sum = static_cast<uint16_t>(sum + sim::u16(v, i));
  sim::put16(v, 50, static_cast<uint16_t>(0x10000 - sum));
}

TEST(SimVolumeImage, ReadsBackWhatTheBuilderWrote) {
  sim::VolumeImage volume;
  std::string error;
  ASSERT_TRUE(sim::parse_volume_image(good_image(), &volume, &error)) << error;
  EXPECT_TRUE(volume.named);
  EXPECT_TRUE(guid_equal(volume.name, kVolume));
  EXPECT_EQ(volume.block_size, 0x1000u);
  ASSERT_EQ(volume.files.size(), 2u);
  EXPECT_EQ(volume.file_offsets[0], kFirstFile);
  EXPECT_TRUE(guid_equal(volume.files[0].name, kFileA));
  EXPECT_EQ(volume.files[0].type, EFI_FV_FILETYPE_DRIVER);
  ASSERT_EQ(volume.files[0].sections.size(), 2u);
  EXPECT_EQ(volume.files[0].sections[1].type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(volume.files[0].sections[1].data, (std::vector<uint8_t>{'A', 0, 0, 0}));
  EXPECT_EQ(volume.files[1].sections[0].data, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
}

TEST(SimVolumeImage, InstalledImageServesItsFilesAndIsMapped) {
  sim::Platform p;
  sim::VolumeImage volume;
  std::string error;
  const std::vector<uint8_t> image = good_image();
  ASSERT_TRUE(sim::parse_volume_image(image, &volume, &error)) << error;
  EFI_HANDLE h = sim::FirmwareVolume::install_image(p, volume);
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(p.protocols.find(h, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
  ASSERT_NE(fv, nullptr);
  ASSERT_NE(p.protocols.find(h, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID), nullptr);

  void* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  // The null buffer asks the service to allocate one, which comes from the platform's pool and is
  // the caller's to free.
  ASSERT_EQ(fv->ReadSection(fv, &kFileA, EFI_SECTION_USER_INTERFACE, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size),
            (std::vector<uint8_t>{'A', 0, 0, 0}));
  p.pool.free(buffer);

  // ReadFile hands out the stored body: the bytes after the header, padding included.
  buffer = nullptr;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  ASSERT_EQ(fv->ReadFile(fv, &kFileA, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_FV_FILETYPE_DRIVER);
  // The body starts at 0x60 + 24 = 0x78. Its end is reckoned from the file's start, because the
  // size field includes the header.
  const size_t body = kFirstFile + 24;
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size),
            std::vector<uint8_t>(image.begin() + body, image.begin() + kFirstFile + file_size(image, kFirstFile)));
  p.pool.free(buffer);

  const sim::FirmwareVolume* installed = sim::FirmwareVolume::on(p, h);
  EXPECT_EQ(installed->image, image);
  // Reading the signature through physical memory shows that the image is mapped at its base, not
  // merely kept in the object.
  EXPECT_EQ(p.hardware.read_physical(installed->base + 40, 4), EFI_FVH_SIGNATURE);
}

TEST(SimVolumeImage, UnnamedVolumeGetsAMemoryMappedPath) {
  std::vector<uint8_t> image = good_image();
  // No extended header: a pad file of header alone takes its place before the files.
  sim::put16(image, 52, 0);
  fix_volume_header(image);
  // The bytes from 0x48 to 0x60 are exactly the 24 of one file header. Setting them to 0xFF
  // removes the old extended header before the pad file's fields go in.
  for (size_t i = 0x48; i < kFirstFile; ++i) image[i] = 0xFF;
  image[0x48 + 17] = FFS_FIXED_CHECKSUM;
  image[0x48 + 18] = EFI_FV_FILETYPE_FFS_PAD;
  image[0x48 + 19] = 0;
  // State bits are stored inverted: 0xF8 stands for 0x07, a file whose header and data are both
  // valid.
  image[0x48 + 23] = 0xF8;
  // Comes last because it computes the checksum over the type and attributes set above. A size of
  // 24 makes the next file start at 0x60, where the first real file already is.
  set_file_size(image, 0x48, 24);
  sim::VolumeImage volume;
  std::string error;
  ASSERT_TRUE(sim::parse_volume_image(image, &volume, &error)) << error;
  EXPECT_FALSE(volume.named);
  sim::Platform p;
  const sim::FirmwareVolume* fv = sim::FirmwareVolume::on(p, sim::FirmwareVolume::install_image(p, volume));
  // The end address in the path is inclusive, hence the - 1.
  EXPECT_EQ(fv->device_path, sim::memory_mapped_path(fv->base, fv->base + image.size() - 1));
}

// A file without FFS_ATTRIB_CHECKSUM carries the fixed 0xAA in place of a data
// checksum, whatever its data.
TEST(SimVolumeImage, UncheckedFileWithTheFixedChecksumIsRead) {
  std::vector<uint8_t> image = good_image();
  image[kFirstFile + 19] &= static_cast<uint8_t>(~FFS_ATTRIB_CHECKSUM);
  image[kFirstFile + 17] = FFS_FIXED_CHECKSUM;
  image[kFirstFile + 28] ^= 1;  // a data byte
  fix_file_header(image, kFirstFile);
  sim::VolumeImage volume;
  std::string error;
  ASSERT_TRUE(sim::parse_volume_image(image, &volume, &error)) << error;
  ASSERT_EQ(volume.files.size(), 2u);
  image[kFirstFile + 17] = 0;
  EXPECT_FALSE(sim::parse_volume_image(image, &volume, &error));
}

TEST(SimVolumeImage, DeletedAndPadFilesAreSkipped) {
  std::vector<uint8_t> image = good_image();
  image[kFirstFile + 23] &= static_cast<uint8_t>(~0x10);  // deleted, stored inverted
  const size_t b = second_file(image);
  // Unlike the state byte, the type is covered by the header checksum, so this edit needs the fix
  // after it.
  image[b + 18] = EFI_FV_FILETYPE_FFS_PAD;
  fix_file_header(image, b);
  sim::VolumeImage volume;
  std::string error;
  ASSERT_TRUE(sim::parse_volume_image(image, &volume, &error)) << error;
  EXPECT_TRUE(volume.files.empty());
}

TEST(SimVolumeImage, DamageIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"too short", [](std::vector<uint8_t>& v) { v.resize(40); }, "volume header truncated"},
      {"no signature", [](std::vector<uint8_t>& v) { v[40] = 'X'; }, "no \"_FVH\" signature"},
      {"other file system",
       [](std::vector<uint8_t>& v) {
         v[16] ^= 1;
         fix_volume_header(v);
       },
       "is not FFS2 or FFS3"},
      {"header checksum", [](std::vector<uint8_t>& v) { v[50] ^= 1; }, "bad volume header checksum"},
      {"cut short", [](std::vector<uint8_t>& v) { v.resize(v.size() - 0x800); }, "volume truncated"},
      {"bytes past the length", [](std::vector<uint8_t>& v) { v.resize(v.size() + 8, 0xFF); }, "but the image has"},
      {"odd header length", [](std::vector<uint8_t>& v) { sim::put16(v, 48, 73); }, "header length 0x49"},
      {"revision",
       [](std::vector<uint8_t>& v) {
         v[55] = 1;
         fix_volume_header(v);
       },
       "header revision 1"},
      {"block map short",
       [](std::vector<uint8_t>& v) {
         sim::put32(v, 60, sim::u32(v, 60) - 8);
         fix_volume_header(v);
       },
       "block map covers"},
      {"block map unended",
       [](std::vector<uint8_t>& v) {
         sim::put32(v, 64, 1);
         fix_volume_header(v);
       },
       "block map"},
      {"extended header outside",
       [](std::vector<uint8_t>& v) {
         sim::put16(v, 52, 0xFFF8);
         fix_volume_header(v);
       },
       "extended header at 0xFFF8"},
      {"file header checksum", [](std::vector<uint8_t>& v) { v[kFirstFile] ^= 1; },
       "file at 0x60: bad header checksum"},
      {"file checksum", [](std::vector<uint8_t>& v) { v[kFirstFile + 17] = 0; }, "file at 0x60 ("},
      {"checked file data",
       [](std::vector<uint8_t>& v) { v[kFirstFile + 28] ^= 1; },  // a data byte: the checksum no longer balances
       "bad file checksum"},
      {"file past the end",
       [](std::vector<uint8_t>& v) { set_file_size(v, second_file(v), static_cast<uint32_t>(v.size())); },
       "truncated: its size"},
      {"file smaller than its header", [](std::vector<uint8_t>& v) { set_file_size(v, kFirstFile, 16); },
       "is smaller than its header"},
      {"overlapping files",
       [](std::vector<uint8_t>& v) { set_file_size(v, kFirstFile, file_size(v, kFirstFile) + 0x20); },
       "files overlap: the file at 0x60"},
      {"header under construction", [](std::vector<uint8_t>& v) { v[kFirstFile + 23] |= EFI_FILE_HEADER_VALID; },
       "header not valid"},
      {"same name twice",
       [](std::vector<uint8_t>& v) {
         const size_t b = second_file(v);
         for (size_t i = 0; i < 16; ++i) v[b + i] = v[kFirstFile + i];
         fix_file_header(v, b);
       },
       "a second file named"},
      {"section past the file",
       [](std::vector<uint8_t>& v) {
         v[second_file(v) + 24] = 0x40;
         fix_file_data(v, second_file(v));
       },
       "runs past the file"},
      {"free space written", [](std::vector<uint8_t>& v) { v[v.size() - 5] = 0; }, "is not erased"},
      {"file header cut by the end",
       [](std::vector<uint8_t>& v) {
         // The last file, raw, ends 16 bytes before the volume: too few for a header.
         const size_t b = second_file(v);
         v[b + 18] = EFI_FV_FILETYPE_RAW;
         set_file_size(v, b, static_cast<uint32_t>(v.size() - 16 - b));
         fix_file_data(v, b);
         v[v.size() - 16] = 0x12;
       },
       "truncated by the end of the volume"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good_image();
    c.damage(image);
    sim::VolumeImage volume;
    std::string error;
    EXPECT_FALSE(sim::parse_volume_image(image, &volume, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(SimVolumeImage, FileThatCannotBeReadIsNamed) {
  sim::VolumeImage volume;
  std::string error;
  EXPECT_FALSE(sim::load_volume_image("/nonexistent/volume.fv", &volume, &error));
  EXPECT_EQ(error, "/nonexistent/volume.fv: cannot be read (No such file or directory)");
  EXPECT_FALSE(sim::load_volume_image("/", &volume, &error));
  EXPECT_EQ(error, "/: cannot be read (a folder, not a regular file)");
}

}  // namespace
