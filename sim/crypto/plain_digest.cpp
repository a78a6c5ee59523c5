// The SHA*_Init/Update/Final functions are deprecated in OpenSSL 3 in favour of
// EVP, whose per-start allocation is what this file avoids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sim/crypto/plain_digest.h"

namespace sim::crypto {

void PlainDigest::start(Algorithm algorithm) {
  algorithm_ = algorithm;
  switch (algorithm) {
    case Algorithm::kSha1: SHA1_Init(&context_.sha1); break;
    case Algorithm::kSha256: SHA256_Init(&context_.sha256); break;
    case Algorithm::kSha384: SHA384_Init(&context_.sha512); break;
    case Algorithm::kSha512: SHA512_Init(&context_.sha512); break;
  }
}

void PlainDigest::update(const void* data, size_t size) {
  switch (algorithm_) {
    case Algorithm::kSha1: SHA1_Update(&context_.sha1, data, size); break;
    case Algorithm::kSha256: SHA256_Update(&context_.sha256, data, size); break;
    case Algorithm::kSha384: SHA384_Update(&context_.sha512, data, size); break;
    case Algorithm::kSha512: SHA512_Update(&context_.sha512, data, size); break;
  }
}

size_t PlainDigest::finish(uint8_t* out) {
  switch (algorithm_) {
    case Algorithm::kSha1: SHA1_Final(out, &context_.sha1); return SHA_DIGEST_LENGTH;
    case Algorithm::kSha256: SHA256_Final(out, &context_.sha256); return SHA256_DIGEST_LENGTH;
    case Algorithm::kSha384: SHA384_Final(out, &context_.sha512); return SHA384_DIGEST_LENGTH;
    case Algorithm::kSha512: SHA512_Final(out, &context_.sha512); return SHA512_DIGEST_LENGTH;
  }
  return 0;
}

}  // namespace sim::crypto
