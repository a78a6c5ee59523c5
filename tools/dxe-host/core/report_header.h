// The first members of every JSON report dxe-host prints: the schema version
// (docs/json.md and docs/report.schema.json describe each version) and the kind
// of report ("boot", "verify_image", "padding").
#pragma once

#include "tools/dxe-host/core/json.h"

namespace dxe_host {

// Raised when a member is renamed, removed or changes type; new members keep it.
constexpr uint64_t kReportSchemaVersion = 1;

inline json::Value report_object(const char* kind) {
  json::Value root = json::Value::object();
  root.set("schema_version", json::Value::number(kReportSchemaVersion));
  root.set("report", json::Value::string(kind));
  return root;
}

}  // namespace dxe_host
