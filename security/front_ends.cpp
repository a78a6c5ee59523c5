#include "security/front_ends.h"

#include "security/deferral.h"
#include "security/origin.h"
#include "security/registry.h"
#include "security/state.h"

namespace security {

namespace {

// An image handed over with its path is classified once, here; the handlers
// take its origin from the request (request_origin) for as long as it is
// dispatched. A request made from inside a handler keeps its own and gives the
// outer one back.
class OriginOfRequest {
 public:
  OriginOfRequest(const EFI_DEVICE_PATH_PROTOCOL* file, const void* buffer) : outer_(state.request) {
    if (file != nullptr && buffer != nullptr) state.request = RequestOrigin{file, image_origin(file)};
  }
  ~OriginOfRequest() { state.request = outer_; }
  OriginOfRequest(const OriginOfRequest&) = delete;
  OriginOfRequest& operator=(const OriginOfRequest&) = delete;
  UINT32 origin() const { return state.request.origin; }

 private:
  RequestOrigin outer_;
};

}  // namespace

constinit EFI_SECURITY_ARCH_PROTOCOL security_protocol = {FileAuthenticationState};
constinit EFI_SECURITY2_ARCH_PROTOCOL security2_protocol = {FileAuthentication};

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File) {
  return dispatch(kFileAuthenticationStateOperations, AuthenticationStatus, File, nullptr, 0, FALSE);
}

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  const OriginOfRequest request(File, FileBuffer);
  // Images from a trusted firmware volume are never deferred; bare paths never reach the check.
  if (FileBuffer != nullptr && (File == nullptr || request.origin() != kOriginFirmwareVolume)) {
    const EFI_STATUS deferred = deferral_check(File, BootPolicy);
    if (EFI_ERROR(deferred)) return deferred;
  }
  return dispatch(kFileAuthenticationOperations, 0, File, FileBuffer, FileSize, BootPolicy);
}

}  // namespace security
