// SHA-256, SHA-384 and SHA-512 (FIPS 180-4) over a list of ranges, for the
// application's own signature service: general registers only, no tables
// outside this file.
#pragma once

#include "common/uefi/base.h"

namespace fwtest::sha {

enum class Algorithm { Sha256, Sha384, Sha512 };
constexpr UINTN digest_size(Algorithm a) { return a == Algorithm::Sha256 ? 32 : a == Algorithm::Sha384 ? 48 : 64; }

// The digest of the ranges concatenated in order into `digest`.
void digest_ranges(Algorithm algorithm, UINTN count, const UINT64* addresses, const UINTN* lengths, UINT8* digest);

}  // namespace fwtest::sha
