// Linked into the coverage build of a driver image only. The compiler's coverage
// instrumentation refers to the bounds of its counter and PC-table sections and to
// the two registration hooks; the image never runs the registration itself (it
// has no start-up code that would), the loader reads the sections instead:
//   .SCOV   8-byte head, one 8-bit counter per instrumented edge, 1-byte tail
//   .SCOVP  8-byte head, one (PC, flags) pair of 64-bit values per edge, 8-byte tail
// The heads and tails below sort before and after the compiler's parts of each
// section ($CM and $M), so the counters and PC entries lie between them.
#include "common/uefi/base.h"

extern "C" {

extern const UINT64 __start___sancov_pcs;
extern const UINT64 __stop___sancov_pcs;

__attribute__((section(".SCOV$CA"))) UINT64 __start___sancov_cntrs = 0;
__attribute__((section(".SCOV$CZ"))) UINT8 __stop___sancov_cntrs = 0;
__attribute__((section(".SCOVP$A"))) const UINT64 __start___sancov_pcs = 0;
__attribute__((section(".SCOVP$Z"))) const UINT64 __stop___sancov_pcs = 0;

// The instrumentation's own registration calls land here and do nothing.
void __sanitizer_cov_8bit_counters_init(UINT8*, UINT8*) {}
void __sanitizer_cov_pcs_init(const UINT64*, const UINT64*) {}
}
