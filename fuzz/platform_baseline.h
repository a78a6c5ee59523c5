// For fuzzers that keep one simulated platform for the whole run: what the
// platform holds after set-up, and after each input a check that the input left
// nothing behind but the tables the security driver publishes (each a live pool
// block, the image execution information table adding up to its block), then
// those tables deleted and their blocks freed, so the next input starts from the
// same state.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "sim/image_execution_table.h"
#include "sim/platform.h"

namespace fuzz_support {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer: %s\n", what.c_str());
  std::abort();
}

class PlatformBaseline {
 public:
  explicit PlatformBaseline(sim::Platform& p) : p_(p) {
    for (const auto& [block, info] : p.pool.by_address()) blocks_.insert(block);
    tables_ = p.system_table()->NumberOfTableEntries;
  }

  // Allocates nothing once its lists have grown to an input's needs: libFuzzer
  // runs an input again whenever it made more allocations than it freed.
  void check_and_reset() {
    added_.clear();
    published_.clear();
    gained_.clear();
    const EFI_SYSTEM_TABLE* st = p_.system_table();
    if (st->NumberOfTableEntries < tables_) fail("a configuration table present at set-up was deleted");
    for (UINTN i = tables_; i < st->NumberOfTableEntries; ++i) added_.push_back(st->ConfigurationTable[i]);
    for (const EFI_CONFIGURATION_TABLE& t : added_) {
      const sim::Pool::Block* block = p_.pool.find(t.VendorTable);
      if (block == nullptr) fail("a configuration table installed by the input is no live pool block");
      published_.push_back(t.VendorTable);
      const auto* bytes = static_cast<const uint8_t*>(t.VendorTable);
      if (guid_equal(t.VendorGuid, EFI_IMAGE_SECURITY_DATABASE_GUID) &&
          sim::image_execution_table_size(bytes, block->size) != block->size)
        fail("the image execution information table does not add up to its block");
    }
    for (const void* block : blocks_)
      if (!p_.pool.owns(block)) fail("a pool block held at set-up was freed");
    for (const auto& [block, info] : p_.pool.by_address()) {
      if (blocks_.count(block)) continue;
      if (std::find(published_.begin(), published_.end(), block) == published_.end())
        fail("a pool block leaked: " + p_.pool.report());
      gained_.push_back(const_cast<void*>(block));
    }
    for (const EFI_CONFIGURATION_TABLE& t : added_) (void)p_.config_tables.install(t.VendorGuid, nullptr);
    for (void* block : gained_) (void)p_.pool.free(block);
    p_.calls.clear();
  }

 private:
  sim::Platform& p_;
  std::set<const void*> blocks_;
  UINTN tables_ = 0;
  std::vector<EFI_CONFIGURATION_TABLE> added_;
  std::vector<const void*> published_;
  std::vector<void*> gained_;
};

}  // namespace fuzz_support
