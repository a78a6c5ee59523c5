// Platform state changed between steps: the system table's revision (a driver
// started after this step sees the new value; one already running sees it on its
// next look, as through its cached system table pointer).
//
//   {"do": "system_table", "revision": "0x1FFFF"}
#include <cstdio>

#include "sim/platform.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

StepAction prepare_system_table(const Args& args) {
  const uint64_t revision = args.u64("revision");
  if (revision > 0xFFFFFFFFu) args.fail_at("revision", "is a 32-bit number");
  args.done();
  return [revision](Run& run) {
    EFI_TABLE_HEADER& header = run.platform().system_table()->Hdr;
    char text[48];
    std::snprintf(text, sizeof text, "revision 0x%X, was 0x%X", static_cast<unsigned>(revision), header.Revision);
    header.Revision = static_cast<UINT32>(revision);
    return StepResult::text("set").line(text);
  };
}

DXE_HOST_STEP(StepKind{"system_table",
                       "sets the system table's header revision",
                       prepare_system_table,
                       {{"revision", "the new revision, 32 bits (0x20000 is UEFI 2.0)"}}});

}  // namespace
}  // namespace dxe_host
