// One fuzz input for the targets that hand an image to the security driver with
// fuzzed signature databases (the verification handler natively, FileAuthentication
// in the loaded images):
//   byte 0        bit 0: "AuditMode" 1; bits 1-2: the image's origin (fixed media,
//                 option ROM, unknown, no device path); bit 3: "dbx" unreadable
//   bytes 1-2     size of "db" (little-endian), then bytes 3-4 size of "dbx"
//   then          "db", "dbx", and the image: the rest of the input
// A size past the end of the input takes what is left. A database of size 0 is
// absent. make-seeds.sh writes seeds in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/uefi/signature.h"
#include "sim/platform.h"

namespace fuzz_input {

enum class Origin : uint8_t { kFixed, kOptionRom, kUnknown, kNoPath };

struct FileAuthentication {
  bool audit = false;
  Origin origin = Origin::kFixed;
  bool dbx_unreadable = false;
  // The databases as they lie in the input (put_variables copies them into the
  // store); the image in a block of its own size.
  std::pair<const uint8_t*, size_t> db, dbx;
  std::vector<uint8_t> image;
};

constexpr size_t kMaxInput = 0x20000;

// False when the input is too short or too long.
inline bool split(const uint8_t* data, size_t size, FileAuthentication* out) {
  if (size < 5 || size > kMaxInput) return false;
  size_t left = size - 5;
  size_t db = data[1] | (data[2] << 8);
  db = db < left ? db : left;
  left -= db;
  size_t dbx = data[3] | (data[4] << 8);
  dbx = dbx < left ? dbx : left;
  out->audit = data[0] & 1;
  out->origin = static_cast<Origin>((data[0] >> 1) & 3);
  out->dbx_unreadable = data[0] & 8;
  const uint8_t* at = data + 5;
  out->db = {at, db};
  out->dbx = {at + db, dbx};
  out->image.assign(at + db + dbx, data + size);
  return true;
}

constexpr UINT32 kDatabaseAttributes = 0x27;  // NV, BS, RT, time-based authenticated write
constexpr UINT32 kGlobalAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// "AuditMode", "db" and "dbx" as the input gives them, copied into the buffers
// the store already holds for them (their one copy is the one GetVariable hands
// the driver): an input allocates nothing here once they are large enough.
inline void put_variables(sim::Platform& p, const FileAuthentication& in) {
  static const std::u16string kAuditMode = u"AuditMode", kDb = u"db", kDbx = u"dbx";
  const uint8_t audit = in.audit;
  p.variables.put(kAuditMode, EFI_GLOBAL_VARIABLE, kGlobalAttributes, &audit, 1);
  for (const auto& [name, lists] : {std::pair{&kDb, in.db}, std::pair{&kDbx, in.dbx}}) {
    if (lists.second == 0)
      p.variables.erase(*name, EFI_IMAGE_SECURITY_DATABASE_GUID);
    else
      p.variables.put(*name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, lists.first, lists.second);
  }
  p.variables.fail_get(kDbx, in.dbx_unreadable ? EFI_DEVICE_ERROR : EFI_SUCCESS);
}

}  // namespace fuzz_input
