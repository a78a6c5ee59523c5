// The trust check of a volume without a descriptor, walking a HOB list made of
// any bytes (behind a hand-off HOB that bounds it): no crash, no read outside the
// list, no endless recursion however the HOBs name the volumes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/platform.h"
#include "common/startup.h"
#include "security/state.h"
#include "security/trusted_volumes.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"

namespace {

constexpr EFI_GUID kChild = {0xC0C0C0C0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kOther = {0xD0D0D0D0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr uint64_t kChildBase = 0xF8000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  security::state = {};
  sim::FirmwareVolumeOptions child;
  child.base = kChildBase;
  EFI_HANDLE child_handle = sim::FirmwareVolume::install(p, kChild, {}, child);
  sim::FirmwareVolume::install(p, kOther, {});

  // Hand-off HOB, the input as it stands, an end HOB.
  p.hobs.add_raw(std::vector<uint8_t>(data, data + size));
  platform::firmware.hob_list = p.hobs.publish();

  // Whatever the verdict: the walk must stay inside the HOBs and free its buffers.
  (void)security::volume_trust_check(child_handle);
  security::find_volume_by_name(kOther);
  if (p.pool.outstanding() != 0) __builtin_trap();
  return 0;
}
