// An image execution record as verify-image and the Secure Boot steps report it.
#pragma once

#include "sim/image_execution_table.h"
#include "tools/dxe-host/core/json.h"

namespace dxe_host {

// {"action": n, "action_name": "...", "name": "...", "signature_type": GUID or null,
//  "signature_data": hex or null}
json::Value execution_record_json(const sim::ExecutionRecord& record);

}  // namespace dxe_host
