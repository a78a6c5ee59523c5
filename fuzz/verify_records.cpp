// Image execution records from any names, lists and certificate lists: the
// table stays consistent (its entries add up), and only the table is kept.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/platform.h"
#include "common/startup.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "security/verify/records.h"
#include "security/verify/state.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 0x4000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  const uint8_t path[] = {1, 1, 6, 0, 0, 2, 0x7F, 0xFF, 4, 0};
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t kind = data[at] % 3;
    const size_t length = data[at + 1] % 64;
    const uint32_t action = data[at + 2];
    if (data[at + 3] == 0xFF) p.pool.fail_nth(1);
    at += 4;
    const size_t take = length < size - at ? length : size - at;
    std::vector<uint8_t> body(data + at, data + at + take);
    at += take;
    if (kind == 0) {
      // A name of `take / 2` characters (no NULs inside) and a one-entry list.
      std::vector<CHAR16> name(take / 2 + 1, 0);
      for (size_t i = 0; i + 1 < name.size(); ++i) name[i] = static_cast<CHAR16>('a' + body[2 * i] % 26);
      void* list = nullptr;
      UINTN list_size = 0;
      if (!EFI_ERROR(security::verify::build_signature_list(body.data(), body.size(), EFI_CERT_SHA256_GUID, &list,
                                                            &list_size))) {
        security::verify::record_image_execution(action, take % 4 ? name.data() : nullptr,
                                                 reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), list,
                                                 list_size);
        platform::free_pool(list);
      }
    } else if (kind == 1) {
      // A certificate list whose addresses all point into the body.
      std::vector<uint8_t> listed(body.size() + 1, 0);
      if (!body.empty()) std::memcpy(listed.data() + 1, body.data(), body.size());
      listed[0] = static_cast<uint8_t>(body.size() / 12);
      for (size_t r = 0; r < listed[0]; ++r) {
        uint32_t length32 = 0;
        std::memcpy(&length32, &listed[1 + 12 * r], 4);
        length32 %= static_cast<uint32_t>(body.size() + 1);
        const uint64_t address = reinterpret_cast<uint64_t>(body.data());
        std::memcpy(&listed[1 + 12 * r], &length32, 4);
        std::memcpy(&listed[5 + 12 * r], &address, 8);
      }
      security::verify::record_certificate_list(listed.data(), listed.size(), action, u"cert",
                                                reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path));
    } else {
      security::verify::state.context.db_entry_offset = action;
      security::verify::state.context.db_entry_size = static_cast<uint32_t>(take);
      security::verify::publish_authorizing_entry(security::verify::state.context);
    }
    p.pool.fail_nth(0);
  }
  size_t kept = 0;
  if (const auto* t = static_cast<const uint8_t*>(p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID))) {
    ++kept;
    const auto* block = p.pool.find(t);
    uint64_t count = 0;
    std::memcpy(&count, t, 8);
    size_t total = 8;
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t info = 0;
      if (total + 8 > block->size) __builtin_trap();
      std::memcpy(&info, t + total + 4, 4);
      total += info;
    }
    if (total != block->size) __builtin_trap();
  }
  kept += p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID) != nullptr;
  if (p.pool.outstanding() != kept) __builtin_trap();
  security::verify::state = {};
  return 0;
}
