// The verification handler's case table, shared by the handler tests and by the
// verify-image tests that check the reason words for the same cases: real
// osslsigncode-signed images and efitools lists, made once per process.
#pragma once

#include <optional>
#include <ostream>

#include "common/uefi/base.h"
#include "tests/verify/handler_support.h"

namespace verify_test {

// Images and lists shared by every case.
struct Material {
  Bytes image, signed_a, signed_u, signed_r;
  Bytes dual_r_a, dual_a_r, a_then_malformed, table_past_end, bad_machine, te;
  // Valid headers, 25 sections with raw data: more ranges than a digest can take.
  Bytes signed_many_sections;
  Bytes db_ca, dbx_r, signer_der, signer2_der;
  Bytes sha256, sha384, sha512;
};
const Material& material();

Bytes sha256_list();
Bytes sha384_list();
Bytes sha512_list();

enum class Listed { None, Sha256, Sha384, Sha512, Signer, Signer2 };

struct Record {
  UINT32 action;
  Listed list;
};

struct Outcome {
  EFI_STATUS status;
  UINT32 action;  // of the one record; ignored when status is EFI_SUCCESS
  Listed list;
};

struct TableCase {
  const char* name;
  const Bytes& (*image)();
  Bytes (*db)();
  Bytes (*dbx)();
  Outcome enforced;               // audit flag 0
  std::optional<Outcome> audit2;  // audit flag 2, when it differs
  const char* reason;             // verify-image's words with audit flags 0 and 2
  const char* audit_reason;       // and in audit mode (flag 1)
};

// Short forms for the tables.
#define IMAGE(field) []() -> const Bytes& { return ::verify_test::material().field; }
inline Bytes none() { return {}; }
inline Bytes db_ca() { return material().db_ca; }
inline Bytes dbx_r() { return material().dbx_r; }

inline void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

extern const TableCase kTable[];
extern const size_t kTableSize;

}  // namespace verify_test
