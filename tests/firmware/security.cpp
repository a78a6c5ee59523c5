// Checks of image-security-driver under the outside firmware: its protocols,
// the deferral of images from the ESP before End of DXE and the Deferred Image
// Load protocol, End of DXE through its event group, Secure Boot with this
// application's own signature service (digests only: SHA-256/384/512 over the
// ranges the driver names; it verifies no PKCS#7), and the image execution
// information table read back from the configuration table.
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/event_groups.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "common/uefi/verification_trigger.h"
#include "tests/firmware/app.h"
#include "tests/firmware/serial.h"
#include "tests/firmware/sha.h"

namespace fwtest {
namespace {

// The images handed to FileAuthentication: files of the ESP. The host puts the
// Authenticode digest of the first into db and of the third into db and dbx
// (hash-to-efi-sig-list), so the three are accepted, not found, forbidden.
struct Image {
  const char* key;
  const CHAR16* file;
  EFI_DEVICE_PATH_PROTOCOL* path;
  void* bytes;
  UINTN size;
};
constinit Image images[] = {
    {"in_db", u"\\EFI\\drivers\\quillon-boot-driver.efi", nullptr, nullptr, 0},
    {"not_in_db", u"\\EFI\\drivers\\hotplug-padding-driver.efi", nullptr, nullptr, 0},
    {"in_dbx", u"\\EFI\\drivers\\image-security-driver.efi", nullptr, nullptr, 0},
};

struct Protocols {
  EFI_SECURITY2_ARCH_PROTOCOL* security2;
  EFI_SECURITY_ARCH_PROTOCOL* security;
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* deferred;
};
constinit Protocols protocols = {};

void key(const char* a, const char* b, char* out) {
  UINTN n = 0;
  for (; *a != 0 && n < 62; ++a) out[n++] = *a;
  for (; *b != 0 && n < 62; ++b) out[n++] = *b;
  out[n] = 0;
}

EFI_STATUS authenticate(const char* answer, const Image& image, BOOLEAN boot_policy, EFI_STATUS want) {
  const EFI_STATUS status =
      protocols.security2->FileAuthentication(protocols.security2, image.path, image.bytes, image.size, boot_policy);
  char name[64];
  key("security.", answer, name);
  answer_status(name, status);
  check_status(name, status, want);
  return status;
}

// GetImageInfo(index): the path's bytes and BootOption as answers.
void image_info(const char* answer, UINTN index, EFI_STATUS want, const Image* expected, BOOLEAN boot_option) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  void* image = reinterpret_cast<void*>(1);
  UINTN size = 1;
  BOOLEAN boot = 0xAA;
  const EFI_STATUS status = protocols.deferred->GetImageInfo(protocols.deferred, index, &path, &image, &size, &boot);
  char name[64];
  key("security.", answer, name);
  answer_status(name, status);
  if (!check_status(name, status, want) || EFI_ERROR(status)) return;
  char field[64];
  key(name, ".path", field);
  answer_hex(field, path, path_size(path));
  key(name, ".boot_option", field);
  answer_number(field, boot);
  const UINTN want_size = path_size(expected->path);
  key(name, ".same_path", field);
  check(field, path_size(path) == want_size && same(path, expected->path, want_size), "another image's path");
  key(name, ".outputs", field);
  check(field, image == nullptr && size == 0 && boot == boot_option, "Image, ImageSize or BootOption");
}

// The signature service: digests of ranges, nothing signed.
EFI_STATUS EFIAPI verify_signed_data(SIGNATURE_SERVICE_PROTOCOL*, const void*, UINTN, const void*, UINTN, void**,
                                     UINTN*, UINT8, UINT32) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI digest_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                const UINT64* addresses, const UINTN* lengths, UINT8* digest) {
  if (algorithm == nullptr || digest == nullptr || (count != 0 && (addresses == nullptr || lengths == nullptr)))
    return EFI_INVALID_PARAMETER;
  sha::Algorithm a;
  if (guid_equal(*algorithm, EFI_HASH_ALGORITHM_SHA256_GUID)) {
    a = sha::Algorithm::Sha256;
  } else if (guid_equal(*algorithm, EFI_HASH_ALGORITHM_SHA384_GUID)) {
    a = sha::Algorithm::Sha384;
  } else if (guid_equal(*algorithm, EFI_HASH_ALGORITHM_SHA512_GUID)) {
    a = sha::Algorithm::Sha512;
  } else {
    return EFI_UNSUPPORTED;
  }
  sha::digest_ranges(a, count, addresses, lengths, digest);
  return EFI_SUCCESS;
}

constinit SIGNATURE_SERVICE_PROTOCOL signature_service = {};

void check_sha_known_answers() {
  const UINT8 abc[] = {'a', 'b', 'c'};
  const UINT64 address = reinterpret_cast<UINT64>(abc);
  const UINTN length = 3;
  struct Case {
    sha::Algorithm algorithm;
    UINT8 first[4];
    UINT8 last[4];
  };
  constexpr Case cases[] = {
      {sha::Algorithm::Sha256, {0xba, 0x78, 0x16, 0xbf}, {0xf2, 0x00, 0x15, 0xad}},
      {sha::Algorithm::Sha384, {0xcb, 0x00, 0x75, 0x3f}, {0x34, 0xc8, 0x25, 0xa7}},
      {sha::Algorithm::Sha512, {0xdd, 0xaf, 0x35, 0xa1}, {0xa5, 0x4c, 0xa4, 0x9f}},
  };
  bool ok = true;
  for (const Case& c : cases) {
    UINT8 digest[64];
    sha::digest_ranges(c.algorithm, 1, &address, &length, digest);
    const UINTN size = sha::digest_size(c.algorithm);
    ok = ok && same(digest, c.first, 4) && same(digest + size - 4, c.last, 4);
  }
  check("app.sha_known_answers", ok, "SHA-2 of \"abc\" is wrong");
}

void load_images() {
  for (Image& image : images) {
    image.path = file_path(image.file);
    const EFI_STATUS status = read_file(image.file, &image.bytes, &image.size);
    char name[64];
    key("app.read.", image.key, name);
    check_status(name, status, EFI_SUCCESS);
    char field[64];
    key("security.path.", image.key, field);
    answer_hex(field, image.path, path_size(image.path));
  }
}

constexpr UINT32 kPlain = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Secure Boot variables this firmware will not hold: its build has no Secure
// Boot, so "SecureBoot" and "AuditMode" are read-only zeros and "db"/"dbx" are
// refused (EFI_INVALID_PARAMETER: no authenticated variables). The application
// then stands in as the platform's store for exactly these three names: the
// runtime services' GetVariable answers "SecureBoot" (1, BS+RT) and the two
// databases from its own copies and passes every other name to the firmware.
struct OverlayVariable {
  const CHAR16* name;
  const EFI_GUID* vendor;
  UINT32 attributes;
  const void* data;
  UINTN size;
};
constexpr UINT8 kSecureBootOn = 1;
constinit OverlayVariable overlay[] = {
    {u"SecureBoot", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, &kSecureBootOn,
     1},
    {u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, kPlain, nullptr, 0},
    {u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, kPlain, nullptr, 0},
};
constinit decltype(EFI_RUNTIME_SERVICES::GetVariable) firmware_get_variable = nullptr;

bool same_name(const CHAR16* a, const CHAR16* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

EFI_STATUS EFIAPI overlay_get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                                       void* data) {
  if (name != nullptr && vendor != nullptr) {
    for (const OverlayVariable& v : overlay) {
      if (v.data == nullptr || !same_name(name, v.name) || !guid_equal(*vendor, *v.vendor)) continue;
      if (size == nullptr) return EFI_INVALID_PARAMETER;
      if (*size < v.size) {
        *size = v.size;
        return EFI_BUFFER_TOO_SMALL;
      }
      if (data == nullptr) return EFI_INVALID_PARAMETER;
      copy(data, v.data, v.size);
      *size = v.size;
      if (attributes != nullptr) *attributes = v.attributes;
      return EFI_SUCCESS;
    }
  }
  return firmware_get_variable(name, vendor, attributes, size, data);
}

// db and dbx from the ESP: written to the firmware first (which refuses them),
// then kept in the overlay; all Secure Boot state is printed for the host.
void write_databases() {
  struct Database {
    const CHAR16* name;
    const CHAR16* file;
    const char* answer;
    OverlayVariable* kept;
  };
  const Database databases[] = {{u"db", u"\\EFI\\test\\db.esl", "uboot.set_db", &overlay[1]},
                                {u"dbx", u"\\EFI\\test\\dbx.esl", "uboot.set_dbx", &overlay[2]}};
  for (const Database& d : databases) {
    void* bytes = nullptr;
    UINTN size = 0;
    if (!check_status(d.kept == &overlay[2] ? "app.read.dbx" : "app.read.db", read_file(d.file, &bytes, &size),
                      EFI_SUCCESS))
      continue;
    answer_status(d.answer, set_variable(d.name, EFI_IMAGE_SECURITY_DATABASE_GUID, kPlain, bytes, size));
    d.kept->data = bytes;  // kept for the rest of the run
    d.kept->size = size;
  }
  const UINT8 on = 1;
  constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  answer_status("uboot.set_SecureBoot", set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, kVolatile, &on, 1));
  answer_status("uboot.set_AuditMode", set_variable(u"AuditMode", EFI_GLOBAL_VARIABLE, kVolatile, &on, 1));
  report_variable("uboot", u"SecureBoot", EFI_GLOBAL_VARIABLE);
  report_variable("uboot", u"AuditMode", EFI_GLOBAL_VARIABLE);
  firmware_get_variable = app.rt->GetVariable;
  app.rt->GetVariable = overlay_get_variable;
  report_variable("before", u"SecureBoot", EFI_GLOBAL_VARIABLE);
  report_variable("before", u"AuditMode", EFI_GLOBAL_VARIABLE);
  report_variable("before", u"SecureBootSetup",
                  {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}});
  report_variable("before", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  report_variable("before", u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
  report_variable("before", u"dbt", EFI_IMAGE_SECURITY_DATABASE_GUID);
}

void arm_verification() {
  signature_service.VerifySignedData = verify_signed_data;
  signature_service.DigestRanges = digest_ranges;
  EFI_HANDLE service = nullptr;
  check_status("platform.install_signature_service",
               app.bs->InstallProtocolInterface(&service, &SIGNATURE_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &signature_service),
               EFI_SUCCESS);
  EFI_HANDLE trigger = nullptr;
  check_status(
      "platform.install_verification_trigger",
      app.bs->InstallProtocolInterface(&trigger, &verification_trigger::kProtocolGuid, EFI_NATIVE_INTERFACE, nullptr),
      EFI_SUCCESS);
}

// The configuration table `guid`, or nullptr.
const UINT8* configuration_table(const EFI_GUID& guid) {
  for (UINTN i = 0; i < app.st->NumberOfTableEntries; ++i)
    if (guid_equal(app.st->ConfigurationTable[i].VendorGuid, guid))
      return static_cast<const UINT8*>(app.st->ConfigurationTable[i].VendorTable);
  return nullptr;
}

// The image execution information table's bytes: NumberOfImages, then each entry
// by its InfoSize (read within a 64 KB bound).
void report_execution_table() {
  const UINT8* table = configuration_table(EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (table == nullptr) {
    answer_hex("security.execution_table", nullptr, 0);
    return;
  }
  constexpr UINTN kLimit = 64 * 1024;
  UINT64 count = 0;
  copy(&count, table, 8);
  UINTN size = 8;
  for (UINT64 i = 0; i < count && size + 8 <= kLimit; ++i) {
    UINT32 info_size = 0;
    copy(&info_size, table + size + 4, 4);
    if (info_size < 8 || size + info_size > kLimit) break;
    size += info_size;
  }
  answer_hex("security.execution_table", table, size);
  const UINT8* authorizing = configuration_table(AUTHORIZING_DB_ENTRY_TABLE_GUID);
  answer_hex("security.authorizing_db_entry", authorizing, authorizing == nullptr ? 0 : 8);
}

}  // namespace

void check_security_before_end_of_dxe() {
  check_sha_known_answers();
  const bool found = !EFI_ERROR(app.bs->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr,
                                                       reinterpret_cast<void**>(&protocols.security2))) &&
                     !EFI_ERROR(app.bs->LocateProtocol(&EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr,
                                                       reinterpret_cast<void**>(&protocols.security))) &&
                     !EFI_ERROR(app.bs->LocateProtocol(&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, nullptr,
                                                       reinterpret_cast<void**>(&protocols.deferred)));
  if (!check("security.protocols", found, "Security2, Security or Deferred Image Load not installed")) return;
  load_images();

  // Before End of DXE every image from the disk is deferred, once per path.
  authenticate("defer.in_db", images[0], FALSE, EFI_ACCESS_DENIED);
  authenticate("defer.in_db.again", images[0], FALSE, EFI_ACCESS_DENIED);
  authenticate("defer.not_in_db", images[1], TRUE, EFI_ACCESS_DENIED);
  const EFI_STATUS neither = protocols.security2->FileAuthentication(protocols.security2, nullptr, nullptr, 0, FALSE);
  answer_status("security.neither_path_nor_buffer", neither);
  check_status("security.neither_path_nor_buffer", neither, EFI_INVALID_PARAMETER);
  const EFI_STATUS state = protocols.security->FileAuthenticationState(protocols.security, 0, images[0].path);
  answer_status("security.state", state);
  check_status("security.state", state, EFI_SUCCESS);
  const EFI_STATUS state_null = protocols.security->FileAuthenticationState(protocols.security, 0, nullptr);
  answer_status("security.state_null", state_null);
  check_status("security.state_null", state_null, EFI_INVALID_PARAMETER);

  image_info("deferred.0", 0, EFI_SUCCESS, &images[0], FALSE);
  image_info("deferred.1", 1, EFI_SUCCESS, &images[1], TRUE);
  image_info("deferred.2", 2, EFI_NOT_FOUND, nullptr, FALSE);

  write_databases();
  arm_verification();
}

namespace {
// U-Boot's SignalEvent on an event group does not survive a notification
// function that closes its own event (a UEFI-allowed call, and what the drivers'
// ReadyToBoot handlers do): it walks its event list past the closed event and
// never returns. While a group is signalled, CloseEvent therefore only records
// the event, and the recorded events are closed once SignalEvent has returned.
constexpr unsigned kMaxDeferredCloses = 16;
struct DeferredCloses {
  EFI_EVENT events[kMaxDeferredCloses];
  unsigned count;
  unsigned dropped;
};
constinit DeferredCloses deferred = {};

EFI_STATUS EFIAPI record_close(EFI_EVENT event) {
  if (deferred.count < kMaxDeferredCloses) {
    deferred.events[deferred.count++] = event;
  } else {
    ++deferred.dropped;
  }
  return EFI_SUCCESS;
}
}  // namespace

void signal_group(const EFI_GUID& group) {
  const bool end_of_dxe = guid_equal(group, EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EFI_EVENT event = nullptr;
  constexpr EFI_EVENT_NOTIFY kNothing = [](EFI_EVENT, void*) {};
  EFI_STATUS status = app.bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, kNothing, nullptr, &group, &event);
  const auto close_event = app.bs->CloseEvent;
  deferred = {};
  app.bs->CloseEvent = record_close;
  if (!EFI_ERROR(status)) status = app.bs->SignalEvent(event);
  app.bs->CloseEvent = close_event;
  for (unsigned i = 0; i < deferred.count; ++i)
    (void)close_event(deferred.events[i]);  // a stale event: nothing to undo
  check_status(end_of_dxe ? "platform.signal_end_of_dxe" : "platform.signal_ready_to_boot", status, EFI_SUCCESS);
  answer_number(end_of_dxe ? "platform.end_of_dxe.closes" : "platform.ready_to_boot.closes", deferred.count);
  if (event != nullptr) (void)close_event(event);  // signalled already
}

void check_security_after_end_of_dxe() {
  if (protocols.security2 == nullptr) return;
  // After End of DXE the deferral lets images through to the handlers.
  authenticate("verify.in_db", images[0], FALSE, EFI_SUCCESS);
  authenticate("verify.not_in_db", images[1], FALSE, EFI_ACCESS_DENIED);
  authenticate("verify.in_dbx", images[2], FALSE, EFI_ACCESS_DENIED);
  // The two deferred images were presented again: the list empties at index 0.
  image_info("deferred.after", 0, EFI_NOT_FOUND, nullptr, FALSE);
  report_execution_table();
}

}  // namespace fwtest
