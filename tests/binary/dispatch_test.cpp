// dxe-host's dispatch step on build/fv/drivers.fv: the order the dependency
// expressions give, what the leftovers wait for, the Security protocol asked for
// every image after the first, the same report through the loader and natively;
// and a damaged volume refused before anything starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "sim/bytes.h"
#include "tests/binary/child.h"

namespace {

// Feeds JSON scenarios to the built dxe-host command and compares its exit code and output with
// fixed text. One boot follows the volume's drivers through several dispatch steps, once through
// the loader and once natively. The damage test edits a copy of the volume in memory, using small
// helpers that follow the firmware file header layout, so that the parser gets as far as the check
// being tested. Scenario and volume files must stay on disk until the command returns, and are
// unlinked after that.
const std::string kDriversFv = std::string(DXE_EFI_DIR) + "/../fv/drivers.fv";

using Result = test_child::HostRun;
using test_child::dxe_host;

// The process id keeps test processes running side by side apart; the same name used twice in one
// process overwrites the file. The stream is a temporary, so the file is closed before the path is
// returned.
std::string write(const std::string& name, const std::string& text) {
  const std::string path = "/tmp/dxe-dispatch-test-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A volume that cannot be opened gives an empty vector, so callers check the size before indexing.
std::vector<uint8_t> drivers_fv() {
  std::ifstream in(kDriversFv, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The pieces are pasted in without escaping. Text for platform follows the firmware_volumes
// member, so it must be empty or begin with a comma.
std::string scenario(const std::string& volume, const std::string& platform, const std::string& steps) {
  return R"({"platform": {"timer": {"start": 0, "step": 1}, "firmware_volumes": [")" + volume + "\"]" + platform +
         "}, \"steps\": [" + steps + "]}";
}

TEST(Dispatch, ExpressionsOrderTheDriversAndLeftoversSayWhatTheyWaitFor) {
  const std::string s = write("order.json", scenario(kDriversFv, "",
                                                     R"({"do": "dispatch", "expect": "1 started, 2 waiting"},
                  {"do": "install_protocol", "guid": "EFI_VARIABLE_ARCH_PROTOCOL"},
                  {"do": "dispatch", "expect": "0 started, 1 deferred, 1 waiting"},
                  {"do": "signal", "event": "end_of_dxe"},
                  {"do": "install_protocol", "guid": "EFI_VARIABLE_WRITE_ARCH_PROTOCOL"},
                  {"do": "dispatch", "expect": "1 started"},
                  {"do": "dispatch", "expect": "0 started"})"));
  const Result loaded = dxe_host("boot '" + s + "'");
  const Result native = dxe_host("boot --native '" + s + "'");
  unlink(s.c_str());
  EXPECT_EQ(loaded.code, 0) << loaded.out << loaded.err;
  EXPECT_EQ(loaded.out, native.out);
  for (const char* line : {
           "    started image-security-driver (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D21) from the a-priori file: "
           "EFI_SUCCESS, image handle",
           "    waiting hotplug-padding-driver (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D22) for "
           "1E5668E2-8481-11D4-BCF1-0080C73C8881 (Variable arch)\n",
           "    waiting quillon-boot-driver (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D23) for "
           "1E5668E2-8481-11D4-BCF1-0080C73C8881 (Variable arch), 6441F818-6362-4E44-B570-7DBA31DD2453 (Variable "
           "Write arch)\n",
           // The volume is not trusted: before End of DXE its image is deferred, and not tried again.
           "    deferred hotplug-padding-driver (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D22) by the Security protocol until "
           "End of DXE: EFI_ACCESS_DENIED, listed by the Deferred Image Load protocol\n",
           "    started quillon-boot-driver (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D23), authenticated: EFI_SUCCESS",
       })
    EXPECT_NE(loaded.out.find(line), std::string::npos) << line << "\n" << loaded.out;
}

TEST(Dispatch, JsonListsEveryFileWithItsOutcome) {
  const std::string s = write("json.json", scenario(kDriversFv, "", R"({"do": "dispatch"})"));
  const Result r = dxe_host("boot --json '" + s + "'");
  unlink(s.c_str());
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* part :
       {"\"outcome\": \"started\",\n            \"apriori\": true,\n            \"dependency\": \"TRUE END\",\n"
        "            \"authentication\": null,\n            \"status\": \"EFI_SUCCESS\"",
        "\"name\": \"quillon-boot-driver\"",
        "\"outcome\": \"waiting\",\n            \"apriori\": false,\n            \"dependency\": \"PUSH "
        "1E5668E2-8481-11D4-BCF1-0080C73C8881 END\",\n            \"waiting_for\": [\n"
        "              \"1E5668E2-8481-11D4-BCF1-0080C73C8881\"\n            ]"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// Byte 16 makes the header sum to zero modulo 256, leaving out bytes 17 and 23 as the parser does.
// If the others sum to 0x30, it becomes 0xD0. This covers the 24-byte header, not the 32-byte one.
void fix_file_header(std::vector<uint8_t>& v, size_t at) {
  v[at + 16] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < 24; ++i)
    if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + v[at + i]);
  v[at + 16] = static_cast<uint8_t>(-sum);
}
// The new checksum lets a wrong size get past the header check to the size and section checks.
void set_size(std::vector<uint8_t>& v, size_t at, uint32_t size) {
  v[at + 20] = static_cast<uint8_t>(size);
  v[at + 21] = static_cast<uint8_t>(size >> 8);
  v[at + 22] = static_cast<uint8_t>(size >> 16);
  fix_file_header(v, at);
}
// The fourth byte read is the file state at offset 23, which the mask drops.
uint32_t size_of(const std::vector<uint8_t>& v, size_t at) { return sim::u32(v, at + 20) & 0xFFFFFF; }
// Files start on 8-byte boundaries: one at 0x60 of size 0x1B ends at 0x7B, so the next is at 0x80.
size_t next_file(const std::vector<uint8_t>& v, size_t at) { return (at + size_of(v, at) + 7) & ~size_t{7}; }

constexpr size_t kFirst = 0x60;  // after the 72-byte header and the 20-byte extended header: the a-priori file

TEST(Dispatch, ADamagedVolumeIsRefusedAndNothingStarts) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"bad header checksum", [](std::vector<uint8_t>& v) { v[50] ^= 0x01; }, "bad volume header checksum"},
      {"bad file checksum", [](std::vector<uint8_t>& v) { v[kFirst + 0x100] ^= 0x01; },
       "file at 0x90 (7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D21): bad file checksum"},
      {"truncated file",
       [](std::vector<uint8_t>& v) {
         const size_t last = next_file(v, next_file(v, kFirst));
         set_size(v, last, static_cast<uint32_t>(v.size() - last + 8));
       },
       "truncated: its size"},
      {"overlapping files", [](std::vector<uint8_t>& v) { set_size(v, kFirst, size_of(v, kFirst) + 0x40); },
       "files overlap: the file at 0x60"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = drivers_fv();
    ASSERT_GT(image.size(), 0x1000u);
    c.damage(image);
    const std::string fv = write("damaged.fv", std::string(image.begin(), image.end()));
    const std::string s = write("damaged.json", scenario(fv, "", R"({"do": "dispatch"})"));
    const Result r = dxe_host("boot '" + s + "'");
    unlink(fv.c_str());
    unlink(s.c_str());
    EXPECT_EQ(r.code, 2) << c.what;
    EXPECT_NE(r.err.find("\"" + fv + "\" is refused: "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what << ": nothing may run";
  }
}

}  // namespace
