// The platform's signature service (OpenSSL, and our own DER walking) over any
// signed data and trusted entry, from seeds taken from osslsigncode-signed images
// (fuzz/make-seeds.sh). Input:
//   byte 0   operation: 1, 6, 12, 16, 17 or 18 as itself, any other value picks one
//   byte 1   digest size D, then bytes 2-3 the trusted entry's size C (little-endian)
//   then     the digest (D bytes), the entry (C bytes) and the signed data (the rest)
// After the operation and the closing call nothing is kept: no parsed block, no
// pool block; a certificate list returned by 17 or 18 lies inside its own buffer.
#include <cstring>
#include <vector>

#include "common/uefi/signature_service.h"
#include "sim/crypto/signature_service.h"
#include "sim/platform.h"

namespace {

constexpr UINT8 kOperations[] = {SIGNATURE_OP_DB,  SIGNATURE_OP_DIGEST_ALGORITHM, SIGNATURE_OP_DBX,
                                 SIGNATURE_OP_DBT, SIGNATURE_OP_SIGNER_CHAIN,     SIGNATURE_OP_OTHER_CERTS};

UINT8 operation_of(uint8_t byte) {
  for (UINT8 op : kOperations)
    if (op == byte) return op;
  return kOperations[byte % sizeof kOperations];
}

void check_certificate_list(const uint8_t* list, size_t size) {
  if (size < 1 || 1 + 12 * size_t{list[0]} > size) __builtin_trap();
  for (size_t i = 0; i < list[0]; ++i) {
    uint32_t length = 0;
    uint64_t address = 0;
    std::memcpy(&length, list + 1 + 12 * i, 4);
    std::memcpy(&address, list + 5 + 12 * i, 8);
    const uint64_t start = reinterpret_cast<uint64_t>(list);
    if (address < start || address - start > size || length > size - (address - start)) __builtin_trap();
  }
}

// What one call answered: its status, the algorithm or signing time it wrote, and
// a certificate list's bytes with the address fields left out.
struct Answer {
  EFI_STATUS status;
  UINT8 algorithm;
  UINTN size;
  std::vector<uint8_t> list;
  bool operator==(const Answer&) const = default;
};

Answer ask(sim::Platform& p, sim::crypto::SignatureService& service, UINT8 operation, std::vector<uint8_t>& digest,
           std::vector<uint8_t>& entry, std::vector<uint8_t>& signed_data) {
  SIGNATURE_SERVICE_PROTOCOL* s = service.interface();
  Answer answer{EFI_SUCCESS, 0xFF, 0, {}};
  void* out = nullptr;
  UINTN out_size = 0;
  const bool audit = operation == SIGNATURE_OP_SIGNER_CHAIN || operation == SIGNATURE_OP_OTHER_CERTS;
  if (operation == SIGNATURE_OP_DIGEST_ALGORITHM) {
    out = &answer.algorithm;
  } else if (!audit) {
    out = digest.data();
    out_size = digest.size();
  }
  answer.status =
      s->VerifySignedData(s, signed_data.data(), signed_data.size(), audit || entry.empty() ? nullptr : entry.data(),
                          audit ? 0 : entry.size(), &out, &out_size, operation, audit ? 3 : 1);
  answer.size = out_size;
  if (operation == SIGNATURE_OP_DIGEST_ALGORITHM && !EFI_ERROR(answer.status) && answer.algorithm > 3) __builtin_trap();
  if (audit && !EFI_ERROR(answer.status) && out != nullptr && out_size != 0) {
    if (!p.pool.owns(out) || p.pool.find(out)->size != out_size) __builtin_trap();
    const auto* list = static_cast<const uint8_t*>(out);
    check_certificate_list(list, out_size);
    answer.list.assign(list, list + out_size);
    for (size_t i = 0; i < list[0]; ++i) std::memset(answer.list.data() + 5 + 12 * i, 0, 8);
    (void)p.pool.free(out);
  }
  (void)s->VerifySignedData(s, signed_data.data(), signed_data.size(), nullptr, 0, nullptr, nullptr, SIGNATURE_OP_CLOSE,
                            0);
  if (service.open_blocks() != 0 || p.pool.outstanding() != 0) __builtin_trap();
  service.calls.clear();  // the service logs every call: keep the log from growing
  return answer;
}

}  // namespace

// Each input is asked of the service as the tests and dxe-host run it, and of one
// in the fuzzers' configuration (parses kept, certificates parsed apart, answers
// remembered), which must answer the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::Platform* p = new sim::Platform;
  static sim::crypto::SignatureService* service = new sim::crypto::SignatureService(*p);
  static sim::crypto::SignatureService* fuzzing = [] {
    auto* s = new sim::crypto::SignatureService(*p, false);
    s->keep_parses();
    s->remember_answers();
    return s;
  }();
  if (size < 4 || size > 0x10000) return -1;
  const UINT8 operation = operation_of(data[0]);
  const size_t digest_size = data[1];
  const size_t entry_size = data[2] | (data[3] << 8);
  if (4 + digest_size + entry_size > size) return -1;
  // Each part in a block of its own size, so that a read past one is caught.
  std::vector<uint8_t> digest(data + 4, data + 4 + digest_size);
  std::vector<uint8_t> entry(data + 4 + digest_size, data + 4 + digest_size + entry_size);
  std::vector<uint8_t> signed_data(data + 4 + digest_size + entry_size, data + size);
  const Answer plain = ask(*p, *service, operation, digest, entry, signed_data);
  if (!(ask(*p, *fuzzing, operation, digest, entry, signed_data) == plain)) __builtin_trap();
  p->calls.clear();
  return 0;
}
