// Coverage of a loaded image built with the compiler's inline 8-bit counters and
// PC table (the fuzzers' coverage build of a driver): its counter and PC-table
// sections found in the mapped image, handed to the coverage-guided fuzzer linked
// into this process, and a copy of the image's data taken after set-up so that a
// fuzzer can put the driver back into that state between inputs without
// reloading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pe/image.h"

namespace sim::pe {

struct CoverageSections {
  uint8_t* counters = nullptr;    // one 8-bit counter per instrumented edge
  const uint64_t* pcs = nullptr;  // (PC, flags) pairs, one per counter
  size_t edges = 0;
};

// Finds ".SCOV" (8-byte head, the counters, 1-byte tail) and ".SCOVP" (8-byte
// head, the PC pairs, 8-byte tail). False with *error for an image without them or
// whose two tables do not have one PC pair per counter.
bool find_coverage(const LoadedImage& image, CoverageSections* out, std::string* error);

// Registers the image's counters and PC table with the fuzzer through
// __sanitizer_cov_8bit_counters_init and __sanitizer_cov_pcs_init. Call it
// before the fuzzer starts running inputs. False with *error when the image has no
// coverage sections or no fuzzer is linked in.
bool register_coverage(const LoadedImage& image, std::string* error);

// The bytes of every writable section but the counters, as they are now; restore()
// writes them back.
class DataSnapshot {
 public:
  explicit DataSnapshot(const LoadedImage& image);
  void restore() const;
  // True when the image's data equals the copy.
  bool unchanged() const;
  size_t bytes() const;

 private:
  struct Part {
    uint8_t* at;
    std::vector<uint8_t> bytes;
  };
  std::vector<Part> parts_;
};

}  // namespace sim::pe
