// The registration of a security handler under a stable C name in the image's
// export table. The DXE core does not look at exports; a host tool that runs the
// shipped image finds this entry there to register test handlers the way the
// driver's own start-up does.
#include "security/registry.h"

extern "C" {
[[nodiscard]] __declspec(dllexport) EFI_STATUS EFIAPI
    ImageSecurityRegisterHandler(security::SecurityHandler handler, UINT32 operation_mask);
}

EFI_STATUS EFIAPI ImageSecurityRegisterHandler(security::SecurityHandler handler, UINT32 operation_mask) {
  return security::register_security_handler(handler, operation_mask);
}
