// The platform's signature service on OpenSSL 3: Authenticode PKCS#7 checks
// against "db"/"dbx"/"dbt" entries and digests over caller-owned ranges.
//
//   sim::crypto::SignatureService service(p);   // installs the protocol
//   service.own(image.data(), image.size());    // memory DigestRanges may read
//
// VerifySignedData operations: 6 digest algorithm of the SpcIndirectDataContent;
// 1 signer chains to the given certificate, the signature verifies and the
// content digest equals the given digest; 12 the given certificate is on the
// signer's chain (or issued its top), or the given digest (32/48/64 bytes, then
// an EFI_TIME) is that of a chain certificate's to-be-signed part; 16 an
// Authenticode or RFC 3161 time stamp verifies against the given certificate, its
// time written to *DataSize; 17 / 18 a pool buffer listing the signer's chain /
// the carried certificates off it (count byte, then UINT32 length + UINT64
// address records; the DER bytes follow in the same buffer); 0 releases what was
// kept for the signed data. Validity periods are not checked, a block may end in
// up to 7 zero bytes, and nested signatures are not looked at.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/uefi/signature_service.h"
#include "sim/crypto/answer_table.h"
#include "sim/crypto/plain_digest.h"
#include "sim/platform.h"

struct x509_st;

namespace sim::crypto {

struct ParsedSignedData;

class SignatureService {
 public:
  explicit SignatureService(Platform& platform, bool install = true);
  ~SignatureService();
  SignatureService(const SignatureService&) = delete;
  SignatureService& operator=(const SignatureService&) = delete;

  void install();
  EFI_HANDLE handle() const { return handle_; }
  SIGNATURE_SERVICE_PROTOCOL* interface() { return &record_.protocol; }

  // Memory besides live pool blocks that DigestRanges may read.
  void own(const void* address, size_t size) { owned_.push_back({static_cast<const uint8_t*>(address), size}); }
  void forget_owned() { owned_.clear(); }
  // Signed-data blocks parsed and kept until their closing call.
  size_t open_blocks() const { return cache_.size(); }
  // Drops every kept block, as if each had had its closing call (a fuzzer that
  // puts the driver back to an earlier state between inputs).
  void close_all();
  // The fuzzing configuration: what OpenSSL parsed of a signed-data block or a
  // certificate is kept by its bytes, across calls and inputs (the same bytes
  // always parse the same way), so that inputs sharing a signature do not pay
  // for decoding it again. Answers are the same either way.
  void keep_parses() { keep_parses_ = true; }
  // The fuzzing configuration too: each answer of VerifySignedData is remembered
  // by a SHA-256 of all it depends on, in a table set up here, once, and handed
  // out again when the same call comes back (in any input). Sound because an
  // answer is a function of those bytes alone: the operation, the signed data,
  // the trusted entry, the digest given to operation 1 and which pointers are
  // NULL; no validity period, clock or earlier call changes it, and the kept
  // parses are keyed by their bytes too. A certificate list is still a fresh pool
  // block each call; failures set here and injected faults still answer first.
  void remember_answers();

  struct Call {
    UINT8 operation;  // 0xFF for DigestRanges
    EFI_STATUS status;
  };
  std::vector<Call> calls;
  // Makes an operation (0xFF: DigestRanges) fail with this status.
  std::map<UINT8, EFI_STATUS> failures;

  static constexpr UINT8 kDigestRangesCall = 0xFF;

 private:
  struct Record {
    SIGNATURE_SERVICE_PROTOCOL protocol;
    SignatureService* self;
  };
  static EFI_STATUS EFIAPI verify_signed_data(SIGNATURE_SERVICE_PROTOCOL* This, const void* signed_data,
                                              UINTN signed_data_size, const void* trusted, UINTN trusted_size,
                                              void** data, UINTN* data_size, UINT8 operation, UINT32 flags);
  static EFI_STATUS EFIAPI digest_ranges(SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* algorithm, UINTN count,
                                         const UINT64* addresses, const UINTN* lengths, UINT8* digest);
  EFI_STATUS verify(const void* signed_data, UINTN signed_data_size, const void* trusted, UINTN trusted_size,
                    void** data, UINTN* data_size, UINT8 operation);
  Answer work_out(const void* signed_data, UINTN signed_data_size, const void* trusted, UINTN trusted_size, void** data,
                  UINTN* data_size, UINT8 operation);
  bool answer_key(const void* signed_data, UINTN signed_data_size, const void* trusted, UINTN trusted_size, void** data,
                  UINTN* data_size, UINT8 operation, AnswerTable::Key* key);
  EFI_STATUS hand_out(const Answer& answer, void** data, UINTN* data_size, UINT8 operation);
  EFI_STATUS digest(const EFI_GUID* algorithm, UINTN count, const UINT64* addresses, const UINTN* lengths, UINT8* out);
  bool caller_owns(UINT64 address, UINTN length) const;
  ParsedSignedData* parsed(const void* signed_data, UINTN size);
  Answer certificate_list(const std::vector<std::vector<uint8_t>>& certs, void** data, UINTN* data_size);

  Platform& platform_;
  Record record_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::pair<const uint8_t*, size_t>> owned_;
  std::map<std::pair<const void*, size_t>, std::shared_ptr<ParsedSignedData>> cache_;
  bool keep_parses_ = false;
  std::map<std::vector<uint8_t>, std::shared_ptr<ParsedSignedData>> kept_blocks_;
  std::map<std::vector<uint8_t>, x509_st*> kept_certificates_;  // one reference each
  std::unique_ptr<AnswerTable> answers_;
  std::vector<uint8_t> list_;  // the certificate list of the last answer worked out
  PlainDigest digest_;         // DigestRanges' context, started again for each call
};

}  // namespace sim::crypto
