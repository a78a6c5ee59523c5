#include "tests/firmware/app.h"

#include "common/uefi/loaded_image.h"
#include "tests/firmware/serial.h"

namespace fwtest {

constinit App app = {};

bool check(const char* name, bool ok, const char* detail) {
  put("check ");
  put(name);
  put(ok ? ": pass" : ": FAIL ");
  if (!ok) put(detail);
  line_end();
  if (ok) {
    ++app.passed;
  } else {
    ++app.failed;
  }
  return ok;
}

bool check_status(const char* name, EFI_STATUS got, EFI_STATUS want) {
  put("check ");
  put(name);
  if (got == want) {
    put(": pass");
    line_end();
    ++app.passed;
    return true;
  }
  put(": FAIL status ");
  put_status(got);
  put(", expected ");
  put_status(want);
  line_end();
  ++app.failed;
  return false;
}

void answer_begin(const char* key) {
  put("answer ");
  put(key);
  put(" ");
}

void answer_status(const char* key, EFI_STATUS status) {
  answer_begin(key);
  put_status(status);
  line_end();
}

void answer_hex(const char* key, const void* data, UINTN size) {
  answer_begin(key);
  if (size == 0) put("-");
  put_bytes(data, size);
  line_end();
}

void answer_number(const char* key, UINT64 value) {
  answer_begin(key);
  put("0x");
  put_hex(value, 1);
  line_end();
}

void copy(void* to, const void* from, UINTN size) {
  auto* t = static_cast<UINT8*>(to);
  const auto* f = static_cast<const UINT8*>(from);
  for (UINTN i = 0; i < size; ++i) t[i] = f[i];
}

void zero(void* to, UINTN size) {
  auto* t = static_cast<UINT8*>(to);
  for (UINTN i = 0; i < size; ++i) t[i] = 0;
}

bool same(const void* a, const void* b, UINTN size) {
  const auto* x = static_cast<const UINT8*>(a);
  const auto* y = static_cast<const UINT8*>(b);
  for (UINTN i = 0; i < size; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

UINTN path_size(const EFI_DEVICE_PATH_PROTOCOL* path) {
  constexpr UINTN kLimit = 4096;
  if (path == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  UINTN at = 0;
  while (at + 4 <= kLimit) {
    const UINTN length = static_cast<UINTN>(bytes[at + 2] | (bytes[at + 3] << 8));
    if (length < 4) return 0;
    if (bytes[at] == END_DEVICE_PATH_TYPE && bytes[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return at + 4;
    at += length;
  }
  return 0;
}

void* allocate(UINTN size) {
  void* buffer = nullptr;
  if (EFI_ERROR(app.bs->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  return buffer;
}

void release(void* buffer) {
  if (buffer != nullptr) (void)app.bs->FreePool(buffer);  // nothing to do on failure
}

namespace {
UINTN text_length(const CHAR16* text) {
  UINTN n = 0;
  while (text[n] != 0) ++n;
  return n;
}
}  // namespace

EFI_DEVICE_PATH_PROTOCOL* file_path(const CHAR16* name) {
  const UINTN volume = path_size(app.device_path);
  if (volume == 0) return nullptr;
  const UINTN node = 4 + 2 * (text_length(name) + 1);
  auto* path = static_cast<UINT8*>(allocate(volume - 4 + node + 4));
  if (path == nullptr) return nullptr;
  copy(path, app.device_path, volume - 4);
  UINT8* n = path + volume - 4;
  n[0] = MEDIA_DEVICE_PATH;
  n[1] = MEDIA_FILEPATH_DP;
  n[2] = static_cast<UINT8>(node);
  n[3] = static_cast<UINT8>(node >> 8);
  copy(n + 4, name, node - 4);
  UINT8* end = n + node;
  end[0] = END_DEVICE_PATH_TYPE;
  end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end[2] = 4;
  end[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

EFI_STATUS read_file(const CHAR16* name, void** bytes, UINTN* size) {
  *bytes = nullptr;
  *size = 0;
  if (app.root == nullptr) return EFI_NOT_READY;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = app.root->Open(app.root, &file, name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;
  // The file's size: read in steps into a growing buffer (no FileInfo needed).
  constexpr UINTN kLimit = 8u << 20;
  UINTN capacity = 64 * 1024;
  auto* buffer = static_cast<UINT8*>(allocate(capacity));
  UINTN used = 0;
  while (buffer != nullptr) {
    UINTN chunk = capacity - used;
    status = file->Read(file, &chunk, buffer + used);
    if (EFI_ERROR(status)) break;
    used += chunk;
    if (chunk == 0 || used < capacity) break;
    if (capacity >= kLimit) {
      status = EFI_BAD_BUFFER_SIZE;
      break;
    }
    auto* larger = static_cast<UINT8*>(allocate(capacity * 2));
    if (larger != nullptr) copy(larger, buffer, used);
    release(buffer);
    buffer = larger;
    capacity *= 2;
  }
  (void)file->Close(file);  // read-only: nothing to lose
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(status)) {
    release(buffer);
    return status;
  }
  *bytes = buffer;
  *size = used;
  return EFI_SUCCESS;
}

EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes, const void* data, UINTN size) {
  return app.rt->SetVariable(name, &vendor, attributes, size, data);
}

void put_guid(const EFI_GUID& g) {
  put_hex(g.Data1, 8);
  put_char('-');
  put_hex(g.Data2, 4);
  put_char('-');
  put_hex(g.Data3, 4);
  put_char('-');
  put_hex(g.Data4[0], 2);
  put_hex(g.Data4[1], 2);
  put_char('-');
  for (int i = 2; i < 8; ++i) put_hex(g.Data4[i], 2);
}

void report_variable(const char* when, const CHAR16* name, const EFI_GUID& vendor) {
  constexpr UINTN kCapacity = 4096;
  auto* buffer = static_cast<UINT8*>(allocate(kCapacity));
  if (buffer == nullptr) return;
  UINTN size = kCapacity;
  UINT32 attributes = 0;
  const EFI_STATUS status = app.rt->GetVariable(name, &vendor, &attributes, &size, buffer);
  put("variable ");
  put(when);
  put(" ");
  put_ucs2(name);
  put(" ");
  put_guid(vendor);
  if (EFI_ERROR(status)) {
    put(" absent ");
    put_status(status);
  } else {
    put(" 0x");
    put_hex(attributes, 1);
    put(" ");
    if (size > kCapacity) size = kCapacity;
    if (size == 0) put("-");
    put_bytes(buffer, size);
  }
  line_end();
  release(buffer);
}

namespace {
constexpr UINT16 kConfigAddress = 0xCF8;
constexpr UINT16 kConfigData = 0xCFC;
UINT32 config_address(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg) {
  return 0x80000000u | (static_cast<UINT32>(bus) << 16) | (static_cast<UINT32>(device & 31) << 11) |
         (static_cast<UINT32>(function & 7) << 8) | (reg & 0xFC);
}
}  // namespace

UINT32 pci_read32(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg) {
  out32(kConfigAddress, config_address(bus, device, function, reg));
  return in32(kConfigData);
}

void pci_write32(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg, UINT32 value) {
  out32(kConfigAddress, config_address(bus, device, function, reg));
  out32(kConfigData, value);
}

}  // namespace fwtest
