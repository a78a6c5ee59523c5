/*
 * Publishes the object's own block, so the object must outlive the protocol's use.
 */
#include "sim/launch/platform_feature.h"

#include "sim/protocols.h"

namespace sim {

EFI_HANDLE PlatformFeature::install(Protocols& protocols, EFI_HANDLE handle) {
  protocols.install(&handle, PLATFORM_FEATURE_PROTOCOL_GUID, block.data());
  return handle;
}

}  // namespace sim
