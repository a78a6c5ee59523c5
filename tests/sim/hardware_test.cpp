// Populated physical memory as the native build reads it: every byte comes from
// the last write that covered it, bytes nobody wrote read 0xFF, and a read that
// straddles the edge of a write takes each byte from where it lies. The loader's
// windows show the same bytes page by page, so both modes must agree on this.
#include <gtest/gtest.h>

#include <functional>

#include "sim/hardware.h"

namespace {

struct PhysicalCase {
  const char* name;
  std::function<void(sim::Hardware&)> write;
  uint64_t address;
  unsigned width;
  uint64_t expected;
};
void PrintTo(const PhysicalCase& c, std::ostream* os) { *os << c.name; }

const PhysicalCase kCases[] = {
    {"one region",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2, 3, 4});
     },
     0x1000, 4, 0x04030201},
    {"nothing there", [](sim::Hardware&) {}, 0x1000, 4, 0xFFFFFFFF},
    {"read past the end of a region",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2});
     },
     0x1000, 4, 0xFFFF0201},
    {"read from before a region",
     [](sim::Hardware& h) {
       h.map_physical(0x1002, {1, 2});
     },
     0x1000, 4, 0x0201FFFF},
    {"read across two neighbouring regions",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2});
       h.map_physical(0x1002, {3, 4});
     },
     0x1000, 4, 0x04030201},
    {"a write inside a larger region leaves the rest of it",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, std::vector<uint8_t>(16, 0xAA));
       h.map_physical(0x1004, {0x11});
     },
     0x1004, 4, 0xAAAAAA11},
    {"bytes after the inner write still read from the larger region",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, std::vector<uint8_t>(16, 0xAA));
       h.map_physical(0x1004, {0x11});
     },
     0x1008, 2, 0xAAAA},
    {"a write across the start of a region",
     [](sim::Hardware& h) {
       h.map_physical(0x1002, {5, 6, 7, 8});
       h.map_physical(0x1000, {1, 2, 3});
     },
     0x1002, 4, 0x08070603},
    {"a later write at the same place wins",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2, 3, 4});
       h.map_physical(0x1000, {9});
     },
     0x1000, 4, 0x04030209},
    {"a cleared range reads all ones again",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2, 3, 4, 5, 6});
       h.unmap_physical(0x1001, 2);
     },
     0x1000, 4, 0x04FFFF01},
    {"clearing splits a region in two",
     [](sim::Hardware& h) {
       h.map_physical(0x1000, {1, 2, 3, 4, 5, 6});
       h.unmap_physical(0x1001, 2);
     },
     0x1004, 2, 0x0605},
    {"the last bytes of the address space",
     [](sim::Hardware& h) {
       h.map_physical(0xFFFFFFFFFFFFFFFEull, {0xAA, 0xBB, 0xCC});
     },
     0xFFFFFFFFFFFFFFFEull, 2, 0xBBAA},
};

class PhysicalMemory : public ::testing::TestWithParam<PhysicalCase> {};

TEST_P(PhysicalMemory, ReadsEachByteFromTheLastWriteThatCoveredIt) {
  sim::Hardware hardware;
  GetParam().write(hardware);
  EXPECT_EQ(hardware.read_physical(GetParam().address, GetParam().width), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhysicalMemory, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The regions never overlap, so the loader, which copies them page by page, shows
// what the native reads see.
TEST(PhysicalMemory, RegionsStayDisjoint) {
  sim::Hardware hardware;
  hardware.map_physical(0x1000, std::vector<uint8_t>(0x20, 1));
  hardware.map_physical(0x1010, std::vector<uint8_t>(0x20, 2));
  hardware.map_physical(0x2000, {3});
  hardware.unmap_physical(0x1008, 4);
  uint64_t end = 0;
  for (const auto& [address, bytes] : hardware.physical_regions()) {
    EXPECT_GE(address, end);
    EXPECT_FALSE(bytes.empty());
    end = address + bytes.size();
  }
  EXPECT_EQ(hardware.physical_regions().size(), 3u);
  EXPECT_TRUE(hardware.populated(0x1000, 1));
  EXPECT_FALSE(hardware.populated(0x1008, 4));
  EXPECT_TRUE(hardware.populated(0x1000, 0x1000));
  EXPECT_FALSE(hardware.populated(0x3000, 0x1000));
}

}  // namespace
