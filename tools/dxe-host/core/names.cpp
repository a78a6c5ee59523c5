#include "tools/dxe-host/core/names.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/startup.h"
#include "common/uefi/base.h"
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/event_groups.h"
#include "common/uefi/fv_descriptor_table.h"
#include "common/uefi/hob.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/pcd.h"
#include "common/uefi/quillon_launch.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/smm_ready_to_lock.h"
#include "common/uefi/status_code.h"
#include "common/uefi/verification_trigger.h"
#include "sim/text.h"

namespace dxe_host {
namespace {

struct Names {
  std::map<std::string, EFI_GUID> by_name;
  std::map<std::string, std::string> name_by_guid;   // GUID text -> name
  std::map<std::string, std::string> label_by_guid;  // GUID text -> label
};

Names& names() {
  static Names n;
  return n;
}

}  // namespace

// A name registered twice, or a GUID under two names, would make the scenario
// spelling or the report label depend on link order: refused at start.
bool register_guid_name(const std::string& name, const EFI_GUID& guid, const std::string& label) {
  const std::string text = sim::guid_to_string(guid);
  if (!names().by_name.emplace(name, guid).second) {
    std::fprintf(stderr, "dxe-host: GUID name \"%s\" is registered twice\n", name.c_str());
    std::abort();
  }
  const auto [it, added] = names().name_by_guid.emplace(text, name);
  if (!added) {
    std::fprintf(stderr, "dxe-host: GUID %s is registered as \"%s\" and as \"%s\"\n", text.c_str(), it->second.c_str(),
                 name.c_str());
    std::abort();
  }
  if (!label.empty()) names().label_by_guid.emplace(text, label);
  return true;
}

std::optional<EFI_GUID> guid_by_name(const std::string& name) {
  auto it = names().by_name.find(name);
  if (it == names().by_name.end()) return std::nullopt;
  return it->second;
}

std::string guid_label(const EFI_GUID& guid) {
  auto it = names().label_by_guid.find(sim::guid_to_string(guid));
  return it == names().label_by_guid.end() ? std::string() : it->second;
}

std::string describe_guid(const EFI_GUID& guid) {
  const std::string label = guid_label(guid);
  return sim::guid_to_string(guid) + (label.empty() ? "" : " (" + label + ")");
}

// Names every area meets; the areas add their own next to their steps.
DXE_HOST_GUID_NAME("EFI_GLOBAL_VARIABLE", "global variable", (EFI_GLOBAL_VARIABLE));
DXE_HOST_GUID_NAME("EFI_HOB_LIST", "HOB list", (EFI_HOB_LIST_GUID));
DXE_HOST_GUID_NAME("EFI_END_OF_DXE_EVENT_GROUP", "End of DXE", (EFI_END_OF_DXE_EVENT_GROUP_GUID));
DXE_HOST_GUID_NAME("EFI_EVENT_GROUP_READY_TO_BOOT", "ReadyToBoot", (EFI_EVENT_GROUP_READY_TO_BOOT));
DXE_HOST_GUID_NAME("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL", "SMM ready to lock",
                   (EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_SETTLE_SKIP_HOB", "settle skip", (startup::kSettleSkipHobGuid));
DXE_HOST_GUID_NAME("EFI_SECURITY2_ARCH_PROTOCOL", "Security2", (EFI_SECURITY2_ARCH_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_SECURITY_ARCH_PROTOCOL", "Security", (EFI_SECURITY_ARCH_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_DEFERRED_IMAGE_LOAD_PROTOCOL", "Deferred Image Load", (EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_STATUS_CODE_RUNTIME_PROTOCOL", "status code", (EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("VERIFICATION_TRIGGER_PROTOCOL", "verification trigger", (verification_trigger::kProtocolGuid));
DXE_HOST_GUID_NAME("FV_DESCRIPTOR_TABLE", "firmware volume descriptor table", (fv_descriptor::kTableGuid));
DXE_HOST_GUID_NAME("AUTHORIZING_DB_ENTRY_TABLE", "authorizing db entry table", (AUTHORIZING_DB_ENTRY_TABLE_GUID));
DXE_HOST_GUID_NAME("LAUNCH_REQUEST_PROTOCOL", "launch request", (QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("LAUNCH_SERVICES_PROTOCOL", "launch services", (QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("PCD_PROTOCOL", "configuration database", (PCD_PROTOCOL_GUID));

}  // namespace dxe_host
