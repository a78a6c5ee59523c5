// SHA-1, SHA-256, SHA-384 and SHA-512 through OpenSSL's own digest functions,
// without the EVP layer: OpenSSL 3.0 allocates a fresh context each time an EVP
// digest starts, even on a reused EVP_MD_CTX, and the service digests on every
// verification (a fuzzer pays for that allocation on every input).
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

namespace sim::crypto {

class PlainDigest {
 public:
  enum class Algorithm { kSha1, kSha256, kSha384, kSha512 };

  void start(Algorithm algorithm);
  void update(const void* data, size_t size);
  // Writes the digest (20, 32, 48 or 64 bytes) and returns its size.
  size_t finish(uint8_t* out);

 private:
  Algorithm algorithm_ = Algorithm::kSha256;
  union {
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;  // SHA-384 too
  } context_ = {};
};

}  // namespace sim::crypto
