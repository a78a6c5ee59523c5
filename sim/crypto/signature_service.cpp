#include "sim/crypto/signature_service.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "sim/crypto/der.h"

namespace sim::crypto {

namespace {

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kRfc3161CounterSign = "1.3.6.1.4.1.311.3.3.1";

// The last argument asks for the dotted number even when OpenSSL knows a name, so the text can be
// compared with the constants above.
std::string oid_text(const ASN1_OBJECT* object) {
  char text[128] = {};
  OBJ_obj2txt(text, sizeof(text), object, 1);
  return text;
}

// Digest algorithm code of a DigestInfo's OID (its encoded value): 0 SHA-1 ..
// 3 SHA-512, -1 for any other.
int digest_code(const DerSpan& oid) {
  static const std::vector<uint8_t> kOids[4] = {
      {0x2B, 0x0E, 0x03, 0x02, 0x1A},
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
  };
  // The index is the code that the digest algorithm operation hands back. Sizes are compared
  // first, so memcmp never reads past a shorter OID.
  for (int i = 0; i < 4; ++i)
    if (kOids[i].size() == oid.size && std::memcmp(kOids[i].data(), oid.data, oid.size) == 0) return i;
  return -1;
}

// With a null out, i2d_X509 allocates the buffer, which is freed here after the copy. An encoding
// failure gives an empty vector.
std::vector<uint8_t> der_of(X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  std::vector<uint8_t> der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

// Certificates parsed so far by their bytes, while a service that keeps its
// parses answers a call (one call at a time: the platform has one processor).
std::map<std::vector<uint8_t>, X509*>* g_kept_certificates = nullptr;
constexpr size_t kMaxKept = 256;  // then the kept parses start over

X509* parse_certificate_bytes(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (cert != nullptr && p != static_cast<const unsigned char*>(data) + size) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// A certificate the caller frees with X509_free.
X509* parse_certificate(const void* data, size_t size) {
  if (g_kept_certificates == nullptr) return parse_certificate_bytes(data, size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> key(bytes, bytes + size);
  auto found = g_kept_certificates->find(key);
  if (found == g_kept_certificates->end()) {
    if (g_kept_certificates->size() >= kMaxKept) {
      for (auto& [der, cert] : *g_kept_certificates) X509_free(cert);
      g_kept_certificates->clear();
    }
    found = g_kept_certificates->emplace(std::move(key), parse_certificate_bytes(data, size)).first;
  }
  if (found->second != nullptr) X509_up_ref(found->second);
  return found->second;
}

// The buffer starts at the largest digest size and is cut to the size written; a failure gives an
// empty vector.
std::vector<uint8_t> hash(const EVP_MD* md, const void* data, size_t size) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(data, size, out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

// A store trusting one certificate, as a partial chain, without time checks.
X509_STORE* anchor_store(X509* anchor) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, anchor);
  // The partial chain flag lets an intermediate, or the leaf itself, serve as the anchor; without
  // it the chain would have to reach a self-signed root.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_IGNORE_CRITICAL);
  return store;
}

// True when a path from leaf to anchor verifies, with untrusted supplying the certificates in
// between. X509_verify_cert can return a negative error, hence the test for exactly 1.
bool chains_to(X509* leaf, STACK_OF(X509) * untrusted, X509* anchor) {
  std::unique_ptr<X509_STORE, StoreDeleter> store(anchor_store(anchor));
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = X509_STORE_CTX_init(ctx, store.get(), leaf, untrusted) == 1 && X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

// Verifies a signer info over `content` (its signed attributes included).
bool signer_verifies(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* cert, const uint8_t* content, size_t size) {
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  if (md == nullptr || cert == nullptr) return false;
  BIO* md_bio = BIO_new(BIO_f_md());
  BIO_set_md(md_bio, md);
  // BIO_push returns the head of the chain, so sink is the digest filter with a null sink behind
  // it. Writing to it hashes the content, and PKCS7_signatureVerify then takes the hash from the
  // filter.
  BIO* sink = BIO_push(md_bio, BIO_new(BIO_s_null()));
  BIO_write(sink, content, static_cast<int>(size));
  const bool ok = PKCS7_signatureVerify(sink, p7, si, cert) == 1;
  BIO_free_all(sink);
  return ok;
}

// Seconds since 1970 in UTC: midnight on 1970-01-02 gives 86400. A missing or unreadable time
// gives -1, and callers take any negative value as no time.
int64_t seconds_of(const ASN1_TIME* time) {
  struct tm tm = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return -1;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

struct ParsedSignedData {
  std::vector<uint8_t> bytes;  // the block as given, to tell a reused address
  PKCS7* p7 = nullptr;
  PKCS7_SIGNER_INFO* signer_info = nullptr;
  X509* signer = nullptr;            // borrowed from the certificates of p7
  STACK_OF(X509) * certs = nullptr;  // borrowed
  std::vector<X509*> chain;          // signer first, borrowed
  DerSpan content;                   // SpcIndirectDataContent value (signed by messageDigest)
  int digest_code = -1;
  DerSpan image_digest;

  ~ParsedSignedData() { PKCS7_free(p7); }

  bool parse(const void* data, size_t size) {
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    size_t used = 0;
    const Split split = g_kept_certificates != nullptr ? parse_with_kept_certificates(&used) : Split::kWhole;
    if (split == Split::kRefused) return false;
    if (split == Split::kWhole) {
      const unsigned char* p = bytes.data();
      p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size()));
      if (p7 == nullptr) return false;
      used = static_cast<size_t>(p - bytes.data());
    }
    // Signing tools pad the certificate entry to 8 bytes and count the padding.
    if (bytes.size() - used > 7) return false;
    for (size_t i = used; i < bytes.size(); ++i)
      if (bytes[i] != 0) return false;
    if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) return false;
    PKCS7* inner = p7->d.sign->contents;
    if (oid_text(inner->type) != kSpcIndirectData || inner->d.other == nullptr ||
        inner->d.other->type != V_ASN1_SEQUENCE)
      return false;
    return parse_content(inner->d.other->value.sequence) && find_signer();
  }

  enum class Split { kParsed, kRefused, kWhole };

  // The fuzzing configuration's parse: the certificates of a SignedData (the
  // [0] field right after its content) come from the kept ones, by their bytes,
  // and OpenSSL parses the rest with that field taken out: decoding a public key
  // is most of the work, and a changed signature mostly leaves the certificates
  // as they were. Each certificate parses as it would inside the whole block (the
  // same X.509 template on the same bytes), and the rest as it would around them,
  // so the result is the same, and so is a refusal (a certificate or the rest
  // that does not parse: kRefused). Anything else (no such field, a length form
  // the DER reader does not take, two certificates with the same bytes, which
  // would share one object) gets kWhole: the whole block is parsed as usual.
  Split parse_with_kept_certificates(size_t* used) {
    static const uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    DerSpan outer, whole, oid, oid_whole, explicit_value, signed_data;
    uint8_t tag = 0;
    DerSpan in{bytes.data(), bytes.size()};
    if (!der_next(in, &tag, &outer, &whole) || tag != 0x30) return Split::kWhole;
    if (!der_next(outer, &tag, &oid, &oid_whole) || tag != 0x06 || oid.size != sizeof kSignedDataOid ||
        std::memcmp(oid.data, kSignedDataOid, sizeof kSignedDataOid) != 0)
      return Split::kWhole;
    if (!der_only(outer, 0xA0, &explicit_value) || !der_only(explicit_value, 0x30, &signed_data)) return Split::kWhole;
    std::vector<uint8_t> rest;
    DerSpan certificates;
    for (int index = 0; signed_data.size != 0; ++index) {
      DerSpan value, element;
      if (!der_next(signed_data, &tag, &value, &element)) return Split::kWhole;
      if (index == 3 && tag == 0xA0) {
        certificates = value;
        continue;
      }
      rest.insert(rest.end(), element.data, element.data + element.size);
    }
    if (certificates.data == nullptr) return Split::kWhole;
    std::vector<DerSpan> elements;
    while (certificates.size != 0) {
      DerSpan value, element;
      if (!der_next(certificates, &tag, &value, &element)) return Split::kWhole;
      for (const DerSpan& other : elements)
        if (other.size == element.size && std::memcmp(other.data, element.data, element.size) == 0)
          return Split::kWhole;
      elements.push_back(element);
    }
    std::vector<uint8_t> inner, explicit_field, encoded;
    put_der(inner, 0x30, rest);
    put_der(explicit_field, 0xA0, inner);
    std::vector<uint8_t> outer_value(oid_whole.data, oid_whole.data + oid_whole.size);
    outer_value.insert(outer_value.end(), explicit_field.begin(), explicit_field.end());
    put_der(encoded, 0x30, outer_value);
    const unsigned char* p = encoded.data();
    PKCS7* result = d2i_PKCS7(nullptr, &p, static_cast<long>(encoded.size()));
    if (result == nullptr) return Split::kRefused;
    if (!PKCS7_type_is_signed(result) || result->d.sign == nullptr || result->d.sign->cert != nullptr ||
        (result->d.sign->cert = sk_X509_new_null()) == nullptr) {
      PKCS7_free(result);
      return Split::kWhole;
    }
    p7 = result;  // freed with this parse from here on, whatever follows
    for (const DerSpan& element : elements) {
      X509* cert = parse_certificate(element.data, element.size);
      if (cert == nullptr) return Split::kRefused;
      if (sk_X509_push(p7->d.sign->cert, cert) <= 0) {
        X509_free(cert);
        return Split::kRefused;
      }
    }
    *used = whole.size;
    return Split::kParsed;
  }

  bool parse_content(const ASN1_STRING* sequence) {
    DerSpan in{ASN1_STRING_get0_data(sequence), static_cast<size_t>(ASN1_STRING_length(sequence))};
    uint8_t tag = 0;
    DerSpan body, attribute, digest_info, algorithm, oid;
    // Keeps the value without its tag and length, because that is what the signer's messageDigest
    // covers.
    if (!der_next(in, &tag, &content) || tag != 0x30) return false;
    // der_next() consumes its input, so the walk uses a copy and content stays whole for the
    // signature check.
    body = content;
    // The first element is skipped whatever its tag; the tag tested is that of the second, the
    // DigestInfo.
    if (!der_next(body, &tag, &attribute) || !der_next(body, &tag, &digest_info) || tag != 0x30) return false;
    if (!der_next(digest_info, &tag, &algorithm) || tag != 0x30) return false;
    if (!der_next(digest_info, &tag, &image_digest) || tag != 0x04) return false;
    if (!der_next(algorithm, &tag, &oid) || tag != 0x06) return false;
    // The qualified name reaches the function, which the member of the same name hides. An unknown
    // algorithm leaves -1 and parsing still succeeds.
    digest_code = crypto::digest_code(oid);
    return true;
  }

  bool find_signer() {
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) < 1) return false;
    // Only the first signer info is used. Its certificate must be among those the block carries,
    // or the whole parse fails.
    signer_info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    certs = p7->d.sign->cert;
    if (certs == nullptr) return false;
    signer = X509_find_by_issuer_and_serial(certs, signer_info->issuer_and_serial->issuer,
                                            signer_info->issuer_and_serial->serial);
    if (signer == nullptr) return false;
    build_chain();
    return true;
  }

  // The signer, then each carried certificate that issued the one before it.
  void build_chain() {
    chain = {signer};
    // Bounds the chain at 17 certificates: the signer and up to 16 issuers.
    for (int depth = 0; depth < 16; ++depth) {
      X509* current = chain.back();
      // A certificate that issued itself is a root, so the chain is finished.
      if (X509_check_issued(current, current) == X509_V_OK) return;
      X509* issuer = nullptr;
      for (int i = 0; i < sk_X509_num(certs) && issuer == nullptr; ++i) {
        X509* candidate = sk_X509_value(certs, i);
        bool used = false;
        // Skipping certificates already on the chain keeps two that name each other as issuer from
        // going round in circles.
        for (X509* c : chain) used = used || c == candidate;
        if (!used && X509_check_issued(candidate, current) == X509_V_OK) issuer = candidate;
      }
      if (issuer == nullptr) return;
      chain.push_back(issuer);
    }
  }

  bool signature_verifies() { return signer_verifies(p7, signer_info, signer, content.data, content.size); }
};

namespace {

// Operation 1: trust anchor, signature and image digest.
bool accepted_by(ParsedSignedData& sd, const void* trusted, size_t trusted_size, const void* digest,
                 size_t digest_size) {
  X509* anchor = parse_certificate(trusted, trusted_size);
  if (anchor == nullptr) return false;
  bool ok = digest != nullptr && digest_size == sd.image_digest.size &&
            std::memcmp(digest, sd.image_digest.data, digest_size) == 0 && sd.signature_verifies() &&
            chains_to(sd.signer, sd.certs, anchor);
  X509_free(anchor);
  return ok;
}

// Digest of a certificate's to-be-signed part.
std::vector<uint8_t> tbs_digest(X509* cert, const EVP_MD* md) {
  const std::vector<uint8_t> der = der_of(cert);
  DerSpan in{der.data(), der.size()}, body, tbs_value, tbs;
  uint8_t tag = 0;
  if (!der_next(in, &tag, &body) || !der_next(body, &tag, &tbs_value, &tbs)) return {};
  return hash(md, tbs.data, tbs.size);
}

// Operation 12.
bool forbidden_by(ParsedSignedData& sd, const void* trusted, size_t trusted_size) {
  if (X509* entry = parse_certificate(trusted, trusted_size)) {
    bool hit = false;
    for (X509* c : sd.chain) hit = hit || X509_cmp(c, entry) == 0;
    hit = hit || X509_check_issued(entry, sd.chain.back()) == X509_V_OK;
    X509_free(entry);
    return hit;
  }
  if (trusted_size < sizeof(EFI_TIME)) return false;
  const size_t digest_size = trusted_size - sizeof(EFI_TIME);
  const EVP_MD* md = digest_size == 32   ? EVP_sha256()
                     : digest_size == 48 ? EVP_sha384()
                     : digest_size == 64 ? EVP_sha512()
                                         : nullptr;
  if (md == nullptr) return false;
  for (X509* c : sd.chain) {
    const std::vector<uint8_t> d = tbs_digest(c, md);
    if (d.size() == digest_size && std::memcmp(d.data(), trusted, digest_size) == 0) return true;
  }
  return false;
}

// RFC 3161 token over the signer's signature value.
int64_t rfc3161_time(ParsedSignedData& sd, const ASN1_TYPE* attribute, X509* anchor) {
  if (attribute->type != V_ASN1_SEQUENCE) return -1;
  const unsigned char* p = attribute->value.sequence->data;
  PKCS7* token = d2i_PKCS7(nullptr, &p, attribute->value.sequence->length);
  if (token == nullptr) return -1;
  TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
  // The data flag makes OpenSSL hash the signature value and compare it with the token's imprint,
  // which ties the token to this signature.
  TS_VERIFY_CTX_set_flags(ctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  const ASN1_OCTET_STRING* signature = sd.signer_info->enc_digest;
  TS_VERIFY_CTX_set_data(ctx, BIO_new_mem_buf(signature->data, signature->length));
  TS_VERIFY_CTX_set_store(ctx, anchor_store(anchor));
  // The context frees its certificates, store and data BIO along with itself. The certificates
  // belong to sd, so it gets a new stack with references of its own.
  STACK_OF(X509)* untrusted = X509_chain_up_ref(sd.certs);
  TS_VERIFY_CTX_set_certs(ctx, untrusted);
  int64_t when = -1;
  if (TS_RESP_verify_token(ctx, token) == 1) {
    TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(token);
    if (info != nullptr) when = seconds_of(TS_TST_INFO_get_time(info));
    TS_TST_INFO_free(info);
  }
  TS_VERIFY_CTX_free(ctx);
  PKCS7_free(token);
  return when;
}

// Authenticode countersignature (a signer info over the signature value).
int64_t countersignature_time(ParsedSignedData& sd, const ASN1_TYPE* attribute, X509* anchor) {
  if (attribute->type != V_ASN1_SEQUENCE) return -1;
  const unsigned char* p = attribute->value.sequence->data;
  PKCS7_SIGNER_INFO* counter = d2i_PKCS7_SIGNER_INFO(nullptr, &p, attribute->value.sequence->length);
  if (counter == nullptr) return -1;
  int64_t when = -1;
  X509* cert =
      X509_find_by_issuer_and_serial(sd.certs, counter->issuer_and_serial->issuer, counter->issuer_and_serial->serial);
  const ASN1_OCTET_STRING* signature = sd.signer_info->enc_digest;
  if (cert != nullptr && signer_verifies(sd.p7, counter, cert, signature->data, signature->length) &&
      chains_to(cert, sd.certs, anchor)) {
    ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(counter, NID_pkcs9_signingTime);
    if (signing_time != nullptr &&
        (signing_time->type == V_ASN1_UTCTIME || signing_time->type == V_ASN1_GENERALIZEDTIME))
      when = seconds_of(signing_time->value.utctime);
  }
  PKCS7_SIGNER_INFO_free(counter);
  return when;
}

// Operation 16: the signing time of a time stamp that verifies against the anchor.
int64_t time_stamp(ParsedSignedData& sd, const void* trusted, size_t trusted_size) {
  X509* anchor = parse_certificate(trusted, trusted_size);
  if (anchor == nullptr) return -1;
  int64_t when = -1;
  STACK_OF(X509_ATTRIBUTE)* attributes = sd.signer_info->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes) && when < 0; ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attributes, i);
    const std::string oid = oid_text(X509_ATTRIBUTE_get0_object(a));
    for (int v = 0; v < X509_ATTRIBUTE_count(a) && when < 0; ++v) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(a, v);
      if (oid == kRfc3161CounterSign)
        when = rfc3161_time(sd, value, anchor);
      else if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) == NID_pkcs9_countersignature)
        when = countersignature_time(sd, value, anchor);
    }
  }
  X509_free(anchor);
  return when;
}

}  // namespace

SignatureService::SignatureService(Platform& platform, bool install) : platform_(platform) {
  // The firmware's answer must not depend on the host's OpenSSL configuration
  // (a file naming other providers, or none with digests, would change or break
  // verdicts), so it is not read; nor are ciphers or error texts, which nothing
  // here uses. OpenSSL's own clean-up at exit frees nothing the process still
  // needs: the exit frees it all the same, and a short run (one image) would pay
  // for it. The first initialisation in a process decides these.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                      nullptr);
  record_.protocol.Reserved = nullptr;
  record_.protocol.VerifySignedData = &SignatureService::verify_signed_data;
  record_.protocol.DigestRanges = &SignatureService::digest_ranges;
  record_.self = this;
  if (install) this->install();
}

SignatureService::~SignatureService() {
  for (auto& [der, cert] : kept_certificates_) X509_free(cert);
}

void SignatureService::close_all() { cache_.clear(); }

void SignatureService::install() {
  platform_.protocols.install(&handle_, SIGNATURE_SERVICE_PROTOCOL_GUID, &record_.protocol);
}

EFI_STATUS EFIAPI SignatureService::verify_signed_data(SIGNATURE_SERVICE_PROTOCOL* This, const void* signed_data,
                                                       UINTN signed_data_size, const void* trusted, UINTN trusted_size,
                                                       void** data, UINTN* data_size, UINT8 operation,
                                                       UINT32 /*flags*/) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  SignatureService* self = reinterpret_cast<Record*>(This)->self;
  EFI_STATUS status = EFI_SUCCESS;
  // An injected fault answers instead of the service, as a set failure does.
  // The detail text only matters to an armed fault (it is what a fired one records).
  Faults& faults = self->platform_.faults;
  const std::string detail = faults.armed() ? std::to_string(signed_data_size) + " bytes signed" : std::string();
  if (!faults.fire(FaultPoint::kVerifySignedData, detail, &status, operation)) {
    auto failure = self->failures.find(operation);
    status = failure != self->failures.end()
                 ? failure->second
                 : self->verify(signed_data, signed_data_size, trusted, trusted_size, data, data_size, operation);
  }
  self->calls.push_back({operation, status});
  return status;
}

EFI_STATUS EFIAPI SignatureService::digest_ranges(SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* algorithm,
                                                  UINTN count, const UINT64* addresses, const UINTN* lengths,
                                                  UINT8* digest) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  SignatureService* self = reinterpret_cast<Record*>(This)->self;
  EFI_STATUS status = EFI_SUCCESS;
  Faults& faults = self->platform_.faults;
  const std::string detail = faults.armed() ? std::to_string(count) + " ranges" : std::string();
  if (!faults.fire(FaultPoint::kDigestRanges, detail, &status)) {
    auto failure = self->failures.find(kDigestRangesCall);
    status =
        failure != self->failures.end() ? failure->second : self->digest(algorithm, count, addresses, lengths, digest);
  }
  self->calls.push_back({kDigestRangesCall, status});
  return status;
}

bool SignatureService::caller_owns(UINT64 address, UINTN length) const {
  if (address + length < address) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(address);
  if (platform_.pool.contains(p, length)) return true;
  for (const auto& [start, size] : owned_)
    if (p >= start && length <= size && static_cast<size_t>(p - start) <= size - length) return true;
  for (const auto& [start, size] : platform_.caller_buffers)
    if (p >= start && length <= size && static_cast<size_t>(p - start) <= size - length) return true;
  return false;
}

EFI_STATUS SignatureService::digest(const EFI_GUID* algorithm, UINTN count, const UINT64* addresses,
                                    const UINTN* lengths, UINT8* out) {
  if (algorithm == nullptr || out == nullptr || (count != 0 && (addresses == nullptr || lengths == nullptr)))
    return EFI_INVALID_PARAMETER;
  static const std::pair<const EFI_GUID*, PlainDigest::Algorithm> kAlgorithms[] = {
      {&EFI_HASH_ALGORITHM_SHA1_GUID, PlainDigest::Algorithm::kSha1},
      {&EFI_HASH_ALGORITHM_SHA256_GUID, PlainDigest::Algorithm::kSha256},
      {&EFI_HASH_ALGORITHM_SHA384_GUID, PlainDigest::Algorithm::kSha384},
      {&EFI_HASH_ALGORITHM_SHA512_GUID, PlainDigest::Algorithm::kSha512}};
  const auto* found = kAlgorithms;
  while (found != std::end(kAlgorithms) && !guid_equal(*algorithm, *found->first)) ++found;
  if (found == std::end(kAlgorithms)) return EFI_UNSUPPORTED;
  for (UINTN i = 0; i < count; ++i)
    if (!caller_owns(addresses[i], lengths[i])) return EFI_INVALID_PARAMETER;
  digest_.start(found->second);
  for (UINTN i = 0; i < count; ++i) digest_.update(reinterpret_cast<const void*>(addresses[i]), lengths[i]);
  (void)digest_.finish(out);  // of the size the algorithm has, which the caller knows
  return EFI_SUCCESS;
}

ParsedSignedData* SignatureService::parsed(const void* signed_data, UINTN size) {
  const auto key = std::make_pair(signed_data, static_cast<size_t>(size));
  auto found = cache_.find(key);
  if (found != cache_.end() && std::memcmp(found->second->bytes.data(), signed_data, size) == 0)
    return found->second.get();
  std::shared_ptr<ParsedSignedData> fresh;
  std::vector<uint8_t> bytes;
  if (keep_parses_) {
    bytes.assign(static_cast<const uint8_t*>(signed_data), static_cast<const uint8_t*>(signed_data) + size);
    if (auto kept = kept_blocks_.find(bytes); kept != kept_blocks_.end()) fresh = kept->second;
  }
  if (fresh == nullptr) {
    fresh = std::make_shared<ParsedSignedData>();
    if (!fresh->parse(signed_data, size)) return nullptr;
    if (keep_parses_) {
      if (kept_blocks_.size() >= kMaxKept) kept_blocks_.clear();
      kept_blocks_.emplace(std::move(bytes), fresh);
    }
  }
  ParsedSignedData* result = fresh.get();
  cache_[key] = std::move(fresh);
  return result;
}

// The list as the caller gets it, but with each certificate's address left 0:
// hand_out fills them in once the pool block is there.
Answer SignatureService::certificate_list(const std::vector<std::vector<uint8_t>>& certs, void** data,
                                          UINTN* data_size) {
  if (data == nullptr || data_size == nullptr || certs.size() > 255) return {EFI_INVALID_PARAMETER};
  size_t size = 1 + 12 * certs.size();
  for (const auto& c : certs) size += c.size();
  list_.assign(size, 0);
  list_[0] = static_cast<uint8_t>(certs.size());
  size_t der_at = 1 + 12 * certs.size();
  for (size_t i = 0; i < certs.size(); ++i) {
    const uint32_t length = static_cast<uint32_t>(certs[i].size());
    std::memcpy(&list_[1 + 12 * i], &length, 4);
    std::memcpy(&list_[der_at], certs[i].data(), certs[i].size());
    der_at += certs[i].size();
  }
  Answer answer;
  answer.list = list_.data();
  answer.list_size = size;
  return answer;
}

void SignatureService::remember_answers() {
  if (answers_ == nullptr) answers_ = std::make_unique<AnswerTable>();
}

EFI_STATUS SignatureService::verify(const void* signed_data, UINTN signed_data_size, const void* trusted,
                                    UINTN trusted_size, void** data, UINTN* data_size, UINT8 operation) {
  if (signed_data == nullptr || signed_data_size == 0) return EFI_INVALID_PARAMETER;
  if (operation == SIGNATURE_OP_CLOSE) {
    cache_.erase(std::make_pair(signed_data, static_cast<size_t>(signed_data_size)));
    return EFI_SUCCESS;
  }
  AnswerTable::Key key;
  const bool keyed = answers_ != nullptr &&
                     answer_key(signed_data, signed_data_size, trusted, trusted_size, data, data_size, operation, &key);
  Answer answer;
  if (!keyed || !answers_->find(key, &answer)) {
    answer = work_out(signed_data, signed_data_size, trusted, trusted_size, data, data_size, operation);
    if (keyed) answers_->store(key, answer);
  }
  return hand_out(answer, data, data_size, operation);
}

// Everything work_out reads: false when an answer must not be remembered (a
// digest longer than any algorithm's, which is only compared, never read whole).
bool SignatureService::answer_key(const void* signed_data, UINTN signed_data_size, const void* trusted,
                                  UINTN trusted_size, void** data, UINTN* data_size, UINT8 operation,
                                  AnswerTable::Key* key) {
  constexpr UINTN kMaxDigest = 64;
  const bool reads_trusted =
      operation == SIGNATURE_OP_DB || operation == SIGNATURE_OP_DBX || operation == SIGNATURE_OP_DBT;
  const bool reads_digest = operation == SIGNATURE_OP_DB && data != nullptr && data_size != nullptr;
  if (reads_digest && *data != nullptr && *data_size > kMaxDigest) return false;
  const uint8_t given = (trusted != nullptr ? 1 : 0) | (data != nullptr ? 2 : 0) | (data_size != nullptr ? 4 : 0) |
                        (data != nullptr && *data != nullptr ? 8 : 0);
  AnswerTable& t = *answers_;
  t.begin();
  t.add(&operation, 1);
  t.add(&given, 1);
  t.add_value(signed_data_size);
  t.add(signed_data, signed_data_size);
  if (reads_trusted && trusted != nullptr) {
    t.add_value(trusted_size);
    t.add(trusted, trusted_size);
  }
  if (reads_digest) {
    t.add_value(*data_size);
    if (*data != nullptr) t.add(*data, *data_size);
  }
  *key = t.finish();
  return true;
}

EFI_STATUS SignatureService::hand_out(const Answer& answer, void** data, UINTN* data_size, UINT8 operation) {
  if (answer.status != EFI_SUCCESS) return answer.status;
  if (operation == SIGNATURE_OP_DIGEST_ALGORITHM) *static_cast<UINT8*>(*data) = answer.code;
  if (operation == SIGNATURE_OP_DBT) *data_size = answer.value;
  if (answer.list == nullptr) return EFI_SUCCESS;
  void* buffer = nullptr;
  if (EFI_ERROR(platform_.pool.allocate(EfiBootServicesData, answer.list_size, &buffer))) return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, answer.list, answer.list_size);
  size_t der_at = 1 + 12 * size_t{out[0]};
  for (size_t i = 0; i < out[0]; ++i) {
    uint32_t length = 0;
    std::memcpy(&length, out + 1 + 12 * i, 4);
    const uint64_t address = reinterpret_cast<uint64_t>(out + der_at);
    std::memcpy(out + 1 + 12 * i + 4, &address, 8);
    der_at += length;
  }
  *data = buffer;
  *data_size = answer.list_size;
  return EFI_SUCCESS;
}

Answer SignatureService::work_out(const void* signed_data, UINTN signed_data_size, const void* trusted,
                                  UINTN trusted_size, void** data, UINTN* data_size, UINT8 operation) {
  // Certificates parse through the kept ones for this call, when kept.
  struct KeptCertificates {
    explicit KeptCertificates(std::map<std::vector<uint8_t>, X509*>* kept) { g_kept_certificates = kept; }
    ~KeptCertificates() { g_kept_certificates = nullptr; }
  } kept(keep_parses_ ? &kept_certificates_ : nullptr);
  ParsedSignedData* sd = parsed(signed_data, signed_data_size);
  if (sd == nullptr) return {EFI_SECURITY_VIOLATION};
  switch (operation) {
    case SIGNATURE_OP_DIGEST_ALGORITHM: {
      if (data == nullptr || *data == nullptr) return {EFI_INVALID_PARAMETER};
      if (sd->digest_code < 0) return {EFI_UNSUPPORTED};
      Answer answer;
      answer.code = static_cast<UINT8>(sd->digest_code);
      return answer;
    }
    case SIGNATURE_OP_DB:
      if (trusted == nullptr || data == nullptr || data_size == nullptr) return {EFI_INVALID_PARAMETER};
      return {accepted_by(*sd, trusted, trusted_size, *data, *data_size) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION};
    case SIGNATURE_OP_DBX:
      if (trusted == nullptr) return {EFI_INVALID_PARAMETER};
      return {forbidden_by(*sd, trusted, trusted_size) ? EFI_SUCCESS : EFI_NOT_FOUND};
    case SIGNATURE_OP_DBT: {
      if (trusted == nullptr || data_size == nullptr) return {EFI_INVALID_PARAMETER};
      const int64_t when = time_stamp(*sd, trusted, trusted_size);
      if (when < 0) return {EFI_SECURITY_VIOLATION};
      Answer answer;
      answer.value = static_cast<UINTN>(when);
      return answer;
    }
    case SIGNATURE_OP_SIGNER_CHAIN:
    case SIGNATURE_OP_OTHER_CERTS: {
      std::vector<std::vector<uint8_t>> list;
      if (operation == SIGNATURE_OP_SIGNER_CHAIN) {
        for (X509* c : sd->chain) list.push_back(der_of(c));
      } else {
        for (int i = 0; i < sk_X509_num(sd->certs); ++i) {
          X509* c = sk_X509_value(sd->certs, i);
          bool on_chain = false;
          for (X509* k : sd->chain) on_chain = on_chain || k == c;
          if (!on_chain) list.push_back(der_of(c));
        }
      }
      return certificate_list(list, data, data_size);
    }
    default: return {EFI_UNSUPPORTED};
  }
}

}  // namespace sim::crypto
