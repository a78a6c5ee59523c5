#include "tools/dxe-host/verify/verify_image_records.h"

#include "sim/text.h"

namespace dxe_host {

json::Value execution_record_json(const sim::ExecutionRecord& r) {
  json::Value v = json::Value::object();
  v.set("action", json::Value::number(r.action));
  v.set("action_name", json::Value::string(sim::action_name(r.action)));
  v.set("name", json::Value::string(sim::to_utf8(r.name)));
  const bool listed = !r.signature_list.empty();
  v.set("signature_type", listed ? json::Value::string(sim::guid_to_string(r.signature_type)) : json::Value::null());
  v.set("signature_data",
        listed ? json::Value::string(sim::hex(r.signature_data.data(), r.signature_data.size())) : json::Value::null());
  return v;
}

}  // namespace dxe_host
