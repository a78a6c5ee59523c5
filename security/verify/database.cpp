// Walk rules for lists whose sizes do not fit: a list whose SignatureListSize is
// below 28 (0 included), or larger than what remains, ends the walk with the
// answer so far; a list too small for its SignatureHeaderSize, or whose
// SignatureSize cannot hold an owner GUID (below 16, 0 included), holds no
// entries and is stepped over, so entries after it are still seen. Every walk
// advances by at least 28 bytes per list and stays inside the variable's data.
#include "security/verify/database.h"

#include "common/efi/byte_view.h"
#include "common/efi/variable.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "security/verify/authenticode.h"
#include "security/verify/state.h"

namespace security::verify {
namespace {

constexpr UINT32 kListHeader = sizeof(EFI_SIGNATURE_LIST);
constexpr UINT32 kOwnerSize = sizeof(EFI_GUID);

[[nodiscard]] bool is_dbx(const CHAR16* name) {
  const CHAR16 dbx[] = u"dbx";
  for (UINTN i = 0; i < 4; ++i)
    if (name[i] != dbx[i]) return false;
  return true;
}

struct List {
  EFI_GUID type;
  UINT64 entries;      // offset of the first entry in the data
  UINT32 entry_size;   // SignatureSize
  UINT64 entry_count;  // 0 when the entry size cannot hold an owner
  UINT32 list_size;
};

class ListWalk {
 public:
  explicit ListWalk(efi::ByteView data) : data_(data) {}
  bool next(List* list) {
    const UINT64 remaining = data_.size() - position_;
    if (remaining < kListHeader) return false;
    // The whole header lies inside the data: its fields read as they are.
    const efi::ByteView header = data_.window(position_, kListHeader);
    list->type = {};
    (void)header.read_guid(0, &list->type);
    list->list_size = header.u32_or_zero(offsetof(EFI_SIGNATURE_LIST, SignatureListSize));
    const UINT32 header_size = header.u32_or_zero(offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
    list->entry_size = header.u32_or_zero(offsetof(EFI_SIGNATURE_LIST, SignatureSize));
    const UINT64 head = static_cast<UINT64>(kListHeader) + header_size;
    if (remaining < list->list_size || list->list_size < kListHeader) return false;
    list->entries = position_ + head;
    list->entry_count = 0;
    if (list->entry_size >= kOwnerSize && list->list_size >= head)
      list->entry_count = (list->list_size - head) / list->entry_size;
    position_ += list->list_size;
    return true;
  }

 private:
  efi::ByteView data_;
  UINT64 position_ = 0;
};

const UINT8* entry_data(const UINT8* data, const List& list, UINT64 index) {
  return data + list.entries + index * list.entry_size + kOwnerSize;
}

[[nodiscard]] bool digest_matches(const Context& c, const UINT8* data, const List& list) {
  if (list.entry_size != c.digest_size + kOwnerSize) return false;
  for (UINT64 i = 0; i < list.entry_count; ++i)
    if (mem::compare(entry_data(data, list, i), c.digest, c.digest_size) == 0) return true;
  return false;
}

// The database read, with the unreadable "dbx" rule: *forbid is set when "dbx"
// exists but cannot be read. True when there is data to walk.
[[nodiscard]] bool load(const CHAR16* name, efi::VariableData* data, bool* forbid) {
  *forbid = false;
  const EFI_STATUS status = read_database(name, data);
  if (EFI_ERROR(status) && status != EFI_NOT_FOUND && is_dbx(name)) *forbid = true;
  return static_cast<bool>(data->data);
}

enum class Kind { kUnhandled, kCertificate, kDigest, kCertificateDigest };

Kind classify(const Context& c, const EFI_GUID& type) {
  if (guid_equal(type, EFI_CERT_X509_GUID)) return Kind::kCertificate;
  if (c.digest_size >= 32 && guid_equal(type, c.digest_type)) return Kind::kDigest;
  if (guid_equal(type, EFI_CERT_X509_SHA256_GUID) || guid_equal(type, EFI_CERT_X509_SHA384_GUID) ||
      guid_equal(type, EFI_CERT_X509_SHA512_GUID))
    return Kind::kCertificateDigest;
  return Kind::kUnhandled;
}

UINTN certificate_digest_size(const EFI_GUID& type) {
  if (guid_equal(type, EFI_CERT_X509_SHA256_GUID)) return 32;
  if (guid_equal(type, EFI_CERT_X509_SHA384_GUID)) return 48;
  return 64;
}

struct Check {
  Context& context;
  SIGNATURE_SERVICE_PROTOCOL* service;
  const void* signed_data;
  UINTN signed_data_size;
  UINT8 operation;
  const UINT8* data;  // the database
  bool stamp_checked;
  bool stamped;
};

// Time of revocation of a certificate-digest entry; 0 when absent or invalid.
UINT64 revocation_time(const Check& check, const List& list, UINT64 index) {
  const UINTN digest = certificate_digest_size(list.type);
  const UINT64 length = list.entry_size - kOwnerSize;
  if (length < digest + 7) return 0;
  const UINT8* t = entry_data(check.data, list, index) + digest;
  EFI_TIME time = {};
  time.Year = static_cast<UINT16>(t[0] | (t[1] << 8));
  time.Month = t[2];
  time.Day = t[3];
  time.Hour = t[4];
  time.Minute = t[5];
  time.Second = t[6];
  INT64 seconds = 0;
  if (EFI_ERROR(time_to_seconds(time, &seconds))) return 0;
  return static_cast<UINT64>(seconds);
}

// True when a matched certificate-digest entry forbids: its revocation time is
// unknown, or the signature is not time-stamped before it.
[[nodiscard]] bool revoked(Check& check, const List& list, UINT64 index) {
  const UINT64 revoked_at = revocation_time(check, list, index);
  if (revoked_at == 0) return true;
  if (!check.stamp_checked) {
    check.stamp_checked = true;
    check.stamped = database_check(check.context, check.service, check.signed_data, check.signed_data_size, u"dbt",
                                   SIGNATURE_OP_DBT);
  }
  if (!check.stamped) return true;
  const UINT64 signed_at = static_cast<UINT64>(static_cast<INT64>(check.context.signing_time));
  return signed_at >= revoked_at;
}

[[nodiscard]] bool check_entry(Check& check, const List& list, Kind kind, UINT64 index) {
  Context& c = check.context;
  SIGNATURE_SERVICE_PROTOCOL* service = check.service;
  if (service == nullptr) return false;
  void* digest = c.digest;
  UINTN digest_size = c.digest_size;
  const UINT8* entry = entry_data(check.data, list, index);
  const EFI_STATUS status =
      service->VerifySignedData(service, check.signed_data, check.signed_data_size, entry, list.entry_size - kOwnerSize,
                                &digest, &digest_size, check.operation, SIGNATURE_FLAGS_IMAGE_SIGNATURE);
  if (EFI_ERROR(status)) return false;
  if (check.operation == SIGNATURE_OP_DB) {
    c.db_entry_offset = static_cast<UINT32>(list.entries + index * list.entry_size);
    c.db_entry_size = list.entry_size;
    return true;
  }
  if (check.operation == SIGNATURE_OP_DBT) {
    c.signing_time = static_cast<INT32>(static_cast<UINT32>(digest_size));
    return true;
  }
  if (kind == Kind::kCertificate) return true;
  return revoked(check, list, index);
}

[[nodiscard]] bool check_list(Check& check, const List& list, Kind kind) {
  for (UINT64 i = 0; i < list.entry_count; ++i) {
    if (kind == Kind::kDigest) {
      const Context& c = check.context;
      if (list.entry_size - kOwnerSize == c.digest_size &&
          mem::compare(entry_data(check.data, list, i), c.digest, c.digest_size) == 0)
        return true;
      continue;
    }
    if (check_entry(check, list, kind, i)) return true;
  }
  return false;
}

[[nodiscard]] bool walk_database(Check& check, UINTN size, bool forbidden_database) {
  ListWalk walk(efi::ByteView(check.data, size));
  List list;
  while (walk.next(&list)) {
    const Kind kind = classify(check.context, list.type);
    if (kind == Kind::kUnhandled) {
      // In "dbx" a list of another type is stepped over, so that a forbidden entry
      // after it is still seen; elsewhere it ends the walk (refusing is safe).
      if (forbidden_database) continue;
      return false;
    }
    // An image digest is no time stamp: it neither answers the time-stamp check
    // (with a signing time of 0) nor lifts a revocation.
    if (kind == Kind::kDigest && check.operation == SIGNATURE_OP_DBT) continue;
    if (check_list(check, list, kind)) return true;
  }
  return false;
}

constexpr UINT32 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

[[nodiscard]] bool is_leap(UINT32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

EFI_STATUS read_database(const CHAR16* name, efi::VariableData* data) {
  return efi::read_variable(name, EFI_IMAGE_SECURITY_DATABASE_GUID, data);
}

BOOLEAN digest_lookup(const Context& c, const CHAR16* name) {
  efi::VariableData data;
  bool forbid = false;
  if (!load(name, &data, &forbid)) return forbid ? TRUE : FALSE;
  bool found = false;
  ListWalk walk(data.view());
  List list;
  while (!found && c.digest_size != 0 && walk.next(&list))
    found = guid_equal(list.type, c.digest_type) && digest_matches(c, data.data.get(), list);
  return found ? TRUE : FALSE;
}

UINT32 digest_lookups_that_can_hit(const CHAR16* name) {
  constexpr UINT32 kEvery = (1u << kDigestSha256) | (1u << kDigestSha384) | (1u << kDigestSha512);
  efi::VariableData data;
  const EFI_STATUS status = read_database(name, &data);
  if (status == EFI_NOT_FOUND) return 0;
  if (!data.data) return kEvery;
  UINT32 found = 0;
  ListWalk walk(data.view());
  List list;
  while (walk.next(&list))
    for (UINT32 algorithm = kDigestSha256; algorithm <= kDigestSha512; ++algorithm)
      if (guid_equal(list.type, digest_signature_type(algorithm))) found |= 1u << algorithm;
  return found;
}

BOOLEAN database_check(Context& context, SIGNATURE_SERVICE_PROTOCOL* service, const void* signed_data,
                       UINTN signed_data_size, const CHAR16* name, UINT8 operation) {
  context.signing_time = 0;
  efi::VariableData data;
  bool forbid = false;
  if (!load(name, &data, &forbid)) return forbid ? TRUE : FALSE;
  Check check = {context, service, signed_data, signed_data_size, operation, data.data.get(), false, false};
  const bool found = walk_database(check, data.size, is_dbx(name));
  return found ? TRUE : FALSE;
}

EFI_STATUS time_to_seconds(const EFI_TIME& t, INT64* seconds) {
  *seconds = 0;
  if (t.Year < 1970 || t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 ||
      t.Second > 60)
    return EFI_INVALID_PARAMETER;
  INT64 days = 0;
  for (UINT32 year = 1970; year < t.Year; ++year) days += is_leap(year) ? 366 : 365;
  days += kDaysBeforeMonth[t.Month - 1];
  if (t.Month > 2 && is_leap(t.Year)) days += 1;
  days += t.Day - 1;
  *seconds = days * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  return EFI_SUCCESS;
}

}  // namespace security::verify
