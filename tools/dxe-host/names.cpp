#include "tools/dxe-host/names.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "sim/text.h"

namespace dxe_host {
namespace {

// Text keys spare EFI_GUID the ordering that std::map asks of its keys.
struct Names {
  std::map<std::string, EFI_GUID> by_name;
  std::map<std::string, std::string> name_by_guid;   // GUID text -> name
  std::map<std::string, std::string> label_by_guid;  // GUID text -> label
};

// The table is built on the first call. Registrations run from static initializers, whose order
// across source files is not fixed, so a plain global could be used before its constructor had
// run.
Names& names() {
  static Names n;
  return n;
}

}  // namespace

// A name registered twice, or a GUID under two names, would make the scenario
// spelling or the report label depend on link order: refused at start.
bool register_guid_name(const std::string& name, const EFI_GUID& guid, const std::string& label) {
  const std::string text = sim::guid_to_string(guid);
  // emplace leaves an existing entry alone and reports false, so the first registration is still
  // intact when the message is printed.
  if (!names().by_name.emplace(name, guid).second) {
    std::fprintf(stderr, "dxe-host: GUID name \"%s\" is registered twice\n", name.c_str());
    std::abort();
  }
  // When the GUID is already known, `it` points at the earlier entry, which lets the message show
  // both names.
  const auto [it, added] = names().name_by_guid.emplace(text, name);
  if (!added) {
    std::fprintf(stderr, "dxe-host: GUID %s is registered as \"%s\" and as \"%s\"\n", text.c_str(),
                 it->second.c_str(), name.c_str());
    std::abort();
  }
  // A GUID registered with an empty label can still be found by name, but describe_guid prints it
  // bare.
  if (!label.empty()) names().label_by_guid.emplace(text, label);
  return true;
}

// The match is exact, including case; an unknown name gives nullopt and the caller decides what
// that means.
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
DXE_HOST_GUID_NAME("EFI_GLOBAL_VARIABLE", "global variable", {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}});
DXE_HOST_GUID_NAME("EFI_HOB_LIST", "HOB list", {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}});
DXE_HOST_GUID_NAME("EFI_END_OF_DXE_EVENT_GROUP", "End of DXE", {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}});
DXE_HOST_GUID_NAME("EFI_EVENT_GROUP_READY_TO_BOOT", "ReadyToBoot", {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}});
DXE_HOST_GUID_NAME("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL", "SMM ready to lock", {0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}});
DXE_HOST_GUID_NAME("EFI_SETTLE_SKIP_HOB", "settle skip", {0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}});
DXE_HOST_GUID_NAME("EFI_SECURITY2_ARCH_PROTOCOL", "Security2", {0x94AB2F58, 0x1438, 0x4EF1, {0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68}});
DXE_HOST_GUID_NAME("EFI_SECURITY_ARCH_PROTOCOL", "Security", {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}});
DXE_HOST_GUID_NAME("EFI_DEFERRED_IMAGE_LOAD_PROTOCOL", "Deferred Image Load", {0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}});
DXE_HOST_GUID_NAME("EFI_STATUS_CODE_RUNTIME_PROTOCOL", "status code", {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}});
DXE_HOST_GUID_NAME("VERIFICATION_TRIGGER_PROTOCOL", "verification trigger", {0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}});
DXE_HOST_GUID_NAME("FV_DESCRIPTOR_TABLE", "firmware volume descriptor table", {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}});
DXE_HOST_GUID_NAME("AUTHORIZING_DB_ENTRY_TABLE", "authorizing db entry table", {0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}});
DXE_HOST_GUID_NAME("LAUNCH_REQUEST_PROTOCOL", "launch request", {0x6801ACDD, 0x0EB2, 0x48F7, {0xBE, 0xD9, 0x8F, 0xAB, 0xA3, 0x06, 0x6E, 0x9D}});
DXE_HOST_GUID_NAME("LAUNCH_SERVICES_PROTOCOL", "launch services", {0x855A45B1, 0x36B7, 0x42C5, {0x89, 0x97, 0xEC, 0xEC, 0xF8, 0x1A, 0x47, 0x9C}});
DXE_HOST_GUID_NAME("PCD_PROTOCOL", "configuration database", {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}});

}  // namespace dxe_host
