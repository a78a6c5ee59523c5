// Digest lookup and database checks over any variable data, with a service
// whose answers come from the input and with the OpenSSL service: no read
// outside the data, no endless walk, and every pool block freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/startup.h"
#include "common/uefi/signature.h"
#include "security/verify/database.h"
#include "security/verify/state.h"
#include "sim/crypto/signature_service.h"
#include "sim/platform.h"

namespace {

uint64_t g_answers = 0;
size_t g_calls = 0;

EFI_STATUS EFIAPI answer(SIGNATURE_SERVICE_PROTOCOL*, const void*, UINTN, const void* trusted, UINTN trusted_size,
                         void**, UINTN* data_size, UINT8, UINT32) {
  // Touch every byte of the entry: it must lie inside the database read.
  volatile uint8_t sum = 0;
  for (UINTN i = 0; i < trusted_size; ++i) sum = sum + static_cast<const uint8_t*>(trusted)[i];
  const bool yes = (g_answers >> (g_calls++ % 64)) & 1;
  *data_size = g_answers >> 8;
  return yes ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

const EFI_GUID kTypes[] = {EFI_CERT_X509_GUID, EFI_CERT_SHA256_GUID, EFI_CERT_X509_SHA256_GUID,
                           EFI_CERT_X509_SHA384_GUID, EFI_CERT_SHA1_GUID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17 || size > 0x8000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  std::memcpy(&g_answers, data, 8);
  g_calls = 0;
  // Lists whose types are mostly ones the checks know: byte 8 picks, per list
  // header found at 28-byte steps, a known type to write over the first 16 bytes.
  std::vector<uint8_t> db(data + 16, data + size);
  for (size_t at = 0; at + 16 <= db.size() && at < 28 * 8; at += 28)
    if ((data[8] >> (at / 28)) & 1) std::memcpy(&db[at], &kTypes[(data[9] + at) % 5], 16);
  for (const char16_t* name : {u"db", u"dbx", u"dbt"})
    p.variables.put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, db);
  if (data[10] & 1) p.variables.fail_get(u"dbx", EFI_DEVICE_ERROR);

  auto& s = security::verify::state;
  s = {};
  s.context.digest_algorithm = security::verify::kDigestSha256;
  s.context.digest_type = EFI_CERT_SHA256_GUID;
  s.context.digest_size = 32;
  if (!db.empty()) std::memcpy(s.context.digest, db.data(), db.size() < 32 ? db.size() : 32);

  SIGNATURE_SERVICE_PROTOCOL fake = {nullptr, answer, nullptr};
  s.setup.service = &fake;
  const uint8_t block[16] = {0x30};
  // The answers are not checked here: only that every walk stays inside the data
  // and frees what it read.
  (void)security::verify::digest_lookup(security::verify::state.context, u"db");
  (void)security::verify::digest_lookup(security::verify::state.context, u"dbx");
  (void)security::verify::database_check(security::verify::state.context, security::verify::state.setup.service, block,
                                         sizeof(block), u"db", 1);
  (void)security::verify::database_check(security::verify::state.context, security::verify::state.setup.service, block,
                                         sizeof(block), u"dbx", 12);
  (void)security::verify::database_check(security::verify::state.context, security::verify::state.setup.service, block,
                                         sizeof(block), u"dbt", 16);

  // The OpenSSL service, with the input's head as the signed data.
  sim::crypto::SignatureService service(p, false);
  s.setup.service = service.interface();
  const std::vector<uint8_t> signed_data(db.begin(), db.begin() + (db.size() > 512 ? 512 : db.size()));
  (void)security::verify::database_check(security::verify::state.context, security::verify::state.setup.service,
                                         signed_data.data(), signed_data.size(), u"dbx", 12);
  (void)security::verify::database_check(security::verify::state.context, security::verify::state.setup.service,
                                         signed_data.data(), signed_data.size(), u"db", 1);
  if (p.pool.outstanding() != 0) __builtin_trap();
  s = {};
  return 0;
}
