// The configuration tables the security driver publishes, read back as an
// operating system would: the image execution information table's bytes (bounded
// by its pool block) with one line per entry, and the authorizing db entry table.
//   {"do": "security.execution_table"}
#include <string>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "sim/image_execution_table.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

StepAction prepare_execution_table(const Args& args) {
  args.done();
  return [](Run& run) {
    const sim::Platform& p = run.platform();
    const auto* table = static_cast<const uint8_t*>(p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID));
    if (table == nullptr) {
      StepResult r = StepResult::text("no table");
      r.line("no image execution information table is installed");
      r.detail("bytes", json::Value::string(""));
      return r;
    }
    const sim::Pool::Block* block = p.pool.find(table);
    const size_t limit = block != nullptr ? block->size : 0;
    const size_t size = sim::image_execution_table_size(table, limit);
    const std::vector<sim::ExecutionRecord> records = sim::parse_image_execution_table(table, size);
    StepResult r = StepResult::text(std::to_string(records.size()) + (records.size() == 1 ? " entry" : " entries"));
    r.line("image execution information table: " + std::to_string(size) + " bytes");
    for (const sim::ExecutionRecord& record : records)
      r.line("action " + std::to_string(record.action) + " (" + sim::action_name(record.action) + "), " +
             std::to_string(record.signature_list.size()) + "-byte signature list");
    r.detail("bytes", json::Value::string(sim::hex(table, size)));
    if (const auto entry = sim::authorizing_db_entry(p)) {
      r.line("authorizing db entry: offset " + std::to_string(entry->offset) + ", SignatureSize " +
             std::to_string(entry->signature_size));
      r.detail("authorizing_db_entry",
               json::Value::string(
                   sim::hex(static_cast<const uint8_t*>(p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID)), 8)));
    }
    return r;
  };
}

DXE_HOST_STEP(StepKind{"security.execution_table",
                       "reads back the image execution information table (bytes, one line per entry) and the "
                       "authorizing db entry table",
                       prepare_execution_table,
                       {}});

}  // namespace
}  // namespace dxe_host
