// Configuration dumps of a real machine: lspci -x... text and sysfs config files
// read into configuration space, and every malformed input refused with its
// place and reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "sim/pci/config_dump.h"
#include "sim/pci/config_scan.h"

namespace {

// Builds rows in the layout of lspci -x, sixteen bytes each. Every byte is first_byte plus its
// offset, modulo 256, so a test can work out the value expected at any place: with first_byte 7
// the row at 00 starts with 07. Offsets widen past two digits from the seventeenth row on, which
// starts with 100.
std::string dump_lines(unsigned lines, unsigned first_byte = 0) {
  std::string out;
  char row[80];
  for (unsigned l = 0; l < lines; ++l) {
    std::snprintf(row, sizeof row, "%02x:", l * 16);
    out += row;
    for (unsigned b = 0; b < 16; ++b) {
      std::snprintf(row, sizeof row, " %02x", (first_byte + l * 16 + b) & 0xFF);
      out += row;
    }
    out += "\n";
  }
  return out;
}

TEST(ConfigDump, ReadsLspciTextWithAndWithoutSegmentsAndDetails) {
  // Four rows make 64 bytes for the first function and sixteen make 256 for the second. The
  // tab-indented detail line between them has to be skipped, and a missing segment is read as 0.
  const std::string text = "00:1c.0 PCI bridge: Intel Corporation Device 7a38 (rev 11)\n" + dump_lines(4) +
                           "\n0001:03:00.1 Non-Volatile memory controller: Vendor\n"
                           "\tSubsystem: Vendor Device 0001\n" +
                           dump_lines(16, 7) + "\n";
  std::vector<sim::pci::DumpedFunction> out;
  std::string error;
  ASSERT_TRUE(sim::pci::parse_lspci(text, "dump.txt", &out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].segment, 0u);
  EXPECT_EQ(out[0].device, 0x1C);
  EXPECT_EQ(out[0].bytes.size(), 64u);
  EXPECT_EQ(out[0].bytes[0x3F], 0x3F);
  // The source names the line of the device, not of its bytes, so later messages can point at it.
  EXPECT_EQ(out[0].source, "dump.txt:1");
  EXPECT_EQ(out[1].segment, 1u);
  EXPECT_EQ(out[1].bus, 3);
  EXPECT_EQ(out[1].function, 1);
  EXPECT_EQ(out[1].bytes.size(), 256u);
  EXPECT_EQ(out[1].bytes[0], 7);

  sim::Hardware hardware;
  sim::pci::publish_dump(out, hardware);
  // Segment 0 is read at 0xC0000000, and device 0x1C shifted left by 15 adds 0xE0000. The bytes 3C
  // 3D 3E 3F come back as one little-endian value.
  EXPECT_EQ(hardware.read_physical(0xC00E0000 + 0x3C, 4), 0x3F3E3D3Cu);
  EXPECT_EQ(hardware.read_physical(0xC00E0000 + 0x40, 1), 0xFFu);  // not captured
  // Segment 1 has its own window at 0xD0000000. Bus 3 and function 1 select the second function,
  // whose first byte is 7.
  EXPECT_EQ(hardware.read_physical(0xD0000000 + (3u << 20) + (1u << 12), 1), 7u);
}

struct BadDump {
  const char* name;
  std::string text;
  const char* error;  // the message from its start
};
// Googletest finds this overload by argument-dependent lookup and prints the case name in place of
// the object's raw bytes.
void PrintTo(const BadDump& c, std::ostream* os) { *os << c.name; }

const BadDump kBadDumps[] = {
    {"empty", "", "d.txt: holds no device"},
    {"bytes_before_any_device", dump_lines(1), "d.txt:1: configuration bytes before any device line"},
    {"device_without_bytes", "00:00.0 Host bridge\n", "d.txt:1: a device without configuration bytes"},
    {"short_line", "00:00.0 Host bridge\n00: 86 80 04\n",
     "d.txt:2: a line of configuration bytes holds 16 bytes, this one 3"},
    {"not_hex", "00:00.0 Host bridge\n00: 86 80 zz 3e 06 00 90 20 0d 00 00 06 00 00 00 00\n",
     "d.txt:2: \"zz \" is not a hexadecimal byte"},
    {"gap_in_offsets", "00:00.0 Host bridge\n" + dump_lines(1) + "20: " + dump_lines(1).substr(4),
     "d.txt:3: expected offset 10, found 20"},
    {"past_4096_bytes", "00:00.0 Host bridge\n" + dump_lines(256) + "1000:" + dump_lines(1).substr(3),
     "d.txt:258: not a device line"},
    {"function_twice", "00:00.0 A\n" + dump_lines(1) + "00:00.0 B\n" + dump_lines(1),
     "d.txt:3: the same function given twice"},
    {"device_past_31", "00:20.0 A\n" + dump_lines(1), "d.txt:1: not a device line"},
    {"segment_without_window", "0002:00:00.0 A\n" + dump_lines(1), "d.txt:1: segment 2 has no configuration window"},
    {"garbage", "hello world\n", "d.txt:1: not a device line or a line of configuration bytes"},
    {"double_space", "00:00.0 A\n00:  86 80 04 3e 06 00 90 20 0d 00 00 06 00 00 00\n",
     "d.txt:2: \" 86\" is not a hexadecimal byte"},
    {"overlong_line", "00:00.0 " + std::string(5000, 'x') + "\n", "d.txt:1: line longer than 4096 characters"},
};

class BadDumps : public ::testing::TestWithParam<BadDump> {};

TEST_P(BadDumps, AreRefusedWithTheirPlaceAndReason) {
  std::vector<sim::pci::DumpedFunction> out;
  std::string error;
  EXPECT_FALSE(sim::pci::parse_lspci(GetParam().text, "d.txt", &out, &error));
  // Searching backwards from position 0 can match only at the start, so the message may go on
  // after the expected text but must begin with it.
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDumps, ::testing::ValuesIn(kBadDumps),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives each test its own folder under /tmp and removes it with its contents afterwards.
class DumpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/config-dump-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the reader opens the file.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir;
};

// Covers both layouts: a file named after its function, and a folder named after it that holds a
// file called config.
TEST_F(DumpFolder, ReadsSysfsFilesAndFoldersNamedAfterTheirFunctions) {
  write("0000:00:1c.0", std::string(256, '\x11'));
  // Opening a file for writing does not create its folder, so the folder has to be made first.
  mkdir((dir + "/0000:01:00.0").c_str(), 0755);
  write("0000:01:00.0/config", std::string(64, '\x22'));
  std::vector<sim::pci::DumpedFunction> out;
  std::string error;
  ASSERT_TRUE(sim::pci::read_config_dump(dir, &out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].device, 0x1C);
  EXPECT_EQ(out[0].bytes.size(), 256u);
  EXPECT_EQ(out[1].bus, 1);
  EXPECT_EQ(out[1].bytes.size(), 64u);
  // One file alone, by its name or its folder's.
  ASSERT_TRUE(sim::pci::read_config_dump(dir + "/0000:01:00.0/config", &out, &error)) << error;
  // The same vector is passed again, so a size of 1 shows that the earlier two results were
  // replaced and not added to.
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(DumpFolder, RefusesWhatIsNoConfigurationSpace) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* error;  // after the folder
  };
  for (const Case& c : {Case{"notes.txt", "x", "/notes.txt: is not named after a PCI function"},
                        Case{"0000:00:00.0", std::string(4097, '\0'), "/0000:00:00.0: more than 4096 bytes"},
                        Case{"0000:00:00.0", "", "/0000:00:00.0: a device without configuration bytes"}}) {
    // The star stands outside the quotes so that the shell expands it. This empties the folder but
    // keeps it, otherwise a file from the previous case could be the one refused.
    std::system(("rm -rf '" + dir + "'/*").c_str());
    write(c.file, c.bytes);
    std::vector<sim::pci::DumpedFunction> out;
    std::string error;
    EXPECT_FALSE(sim::pci::read_config_dump(dir, &out, &error)) << c.file;
    EXPECT_EQ(error.rfind(dir + c.error, 0), 0u) << error;
  }
  std::vector<sim::pci::DumpedFunction> out;
  std::string error;
  // The length is given because the bytes include a zero, where a plain C string would end after
  // the first byte.
  write("binary.bin", std::string("\x01\x00\x02", 3));
  EXPECT_FALSE(sim::pci::read_config_dump(dir + "/binary.bin", &out, &error));
  EXPECT_NE(error.find("is binary"), std::string::npos) << error;
}

}  // namespace
