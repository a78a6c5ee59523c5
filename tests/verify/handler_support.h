// Image and list editing for the verification handler tests, on top of the
// shared verification test support.
#pragma once

#include <cstdint>
#include <vector>

#include "common/uefi/base.h"
#include "sim/image_execution_table.h"

namespace verify_test {

using Bytes = std::vector<uint8_t>;

// A one-entry signature list of `type` holding `data` (owner all zero).
Bytes one_entry_list(const EFI_GUID& type, const Bytes& data);
Bytes joined(const Bytes& a, const Bytes& b);

// The certificate-table entries (WIN_CERTIFICATE, header included) of a signed image.
std::vector<Bytes> certificate_entries(const Bytes& signed_image);
// A copy of an unsigned image whose certificate table holds exactly these
// entries, each padded to 8 bytes, after the image's own data.
Bytes with_certificate_entries(const Bytes& image, const std::vector<Bytes>& entries);
// The image with its certificate-table size grown by `extra` bytes.
Bytes with_longer_certificate_table(const Bytes& image, uint32_t extra);

}  // namespace verify_test
