/*
 * Locates the counter and PC-table sections of a mapped image, hands them to libFuzzer, and keeps
 * a byte copy of the image's writable data for later rollback. register_coverage gets its pointers
 * from find_coverage, which fills its result once both tables agree in size. Those pointers and
 * the snapshot's point straight into the mapping, so the LoadedImage must outlive them.
 */
#include "sim/pe/coverage.h"

#include <cstring>

// Provided by libFuzzer when it is linked in; absent (null) otherwise.
extern "C" {
__attribute__((weak)) void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
__attribute__((weak)) void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
}

namespace sim::pe {
namespace {

constexpr char kCounterSection[] = ".SCOV";
constexpr char kPcSection[] = ".SCOVP";
constexpr size_t kCounterHead = 8, kCounterTail = 1;
constexpr size_t kPcHead = 8, kPcTail = 8, kPcEntry = 16;

const Section* section_named(const LoadedImage& image, const char* name) {
  for (const Section& s : image.layout().sections)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

bool find_coverage(const LoadedImage& image, CoverageSections* out, std::string* error) {
  const Section* counters = section_named(image, kCounterSection);
  const Section* pcs = section_named(image, kPcSection);
  if (counters == nullptr || pcs == nullptr) {
    *error = image.name() + ": no coverage sections (not a coverage build)";
    return false;
  }
  // The sizes are tested before the subtractions below, which are unsigned and would wrap on a
  // section smaller than its head and tail. The instrumented code increments the counters in
  // place, so they must be writable.
  if (counters->virtual_size < kCounterHead + kCounterTail || pcs->virtual_size < kPcHead + kPcTail ||
      !counters->writable) {
    *error = image.name() + ": coverage sections too small or not writable";
    return false;
  }
  const size_t edges = counters->virtual_size - kCounterHead - kCounterTail;
  // A counter section of 265 bytes gives 265 - 8 - 1 = 256 edges, so the PC pairs must take 256 *
  // 16 = 4096 bytes, 4112 with head and tail.
  if ((pcs->virtual_size - kPcHead - kPcTail) != edges * kPcEntry) {
    *error = image.name() + ": " + std::to_string(edges) + " counters but a PC table of " +
             std::to_string(pcs->virtual_size - kPcHead - kPcTail) + " bytes";
    return false;
  }
  out->counters = image.base() + counters->virtual_address + kCounterHead;
  out->pcs = reinterpret_cast<const uint64_t*>(image.base() + pcs->virtual_address + kPcHead);
  out->edges = edges;
  return true;
}

bool register_coverage(const LoadedImage& image, std::string* error) {
  CoverageSections c;
  if (!find_coverage(image, &c, error)) return false;
  // An undefined weak function has a null address; calling it would jump to 0.
  if (__sanitizer_cov_8bit_counters_init == nullptr || __sanitizer_cov_pcs_init == nullptr) {
    *error = "no coverage-guided fuzzer is linked into this program";
    return false;
  }
  if (c.edges == 0) return true;
  __sanitizer_cov_8bit_counters_init(c.counters, c.counters + c.edges);
  const auto* pcs = reinterpret_cast<const uintptr_t*>(c.pcs);
  // The end pointer counts words, two per edge.
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * c.edges);
  return true;
}

DataSnapshot::DataSnapshot(const LoadedImage& image) {
  for (const Section& s : image.layout().sections) {
    // Rolling the counters back would wipe coverage recorded since the copy.
    if (!s.writable || s.name == kCounterSection) continue;
    uint8_t* at = image.base() + s.virtual_address;
    parts_.push_back({at, std::vector<uint8_t>(at, at + s.virtual_size)});
  }
}

void DataSnapshot::restore() const {
  for (const Part& p : parts_) std::memcpy(p.at, p.bytes.data(), p.bytes.size());
}

bool DataSnapshot::unchanged() const {
  for (const Part& p : parts_)
    if (std::memcmp(p.at, p.bytes.data(), p.bytes.size()) != 0) return false;
  return true;
}

size_t DataSnapshot::bytes() const {
  size_t n = 0;
  for (const Part& p : parts_) n += p.bytes.size();
  return n;
}

}  // namespace sim::pe
