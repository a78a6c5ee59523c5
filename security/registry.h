// The security handler registry: an ordered list of handlers, each with an
// operation mask, kept with every measure-bit handler after all the others.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace security {

// Returns EFI_SUCCESS (or a warning) to let the request go on; an error refuses it.
using SecurityHandler = EFI_STATUS (*)(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                       void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Operation bits of handler masks and request sets.
constexpr UINT32 kVerifyBit = 0x00000001;
constexpr UINT32 kOperationBit02 = 0x00000002;
constexpr UINT32 kMeasureBit = 0x00000004;
constexpr UINT32 kPathPolicyBit = 0x00000008;
constexpr UINT32 kStateBit = 0x00000010;
constexpr UINT32 kImageRequiredBit = 0x80000000;
// Bits that make a handler eligible for requests with and without a buffer.
constexpr UINT32 kImageOperations = kVerifyBit | kOperationBit02 | kMeasureBit;
constexpr UINT32 kPathOperations = kPathPolicyBit | kStateBit;
static_assert(kImageOperations == 0x00000007 && kPathOperations == 0x00000018);

constexpr UINT32 kRegistryGrowth = 16;

struct RegistryEntry {
  UINT32 mask;
  SecurityHandler handler;
};

// Adds a handler: before the first measure-bit handler, or at the end when the
// mask holds the measure bit. EFI_OUT_OF_RESOURCES when the array cannot grow;
// the registry is then unchanged.
[[nodiscard]] EFI_STATUS register_security_handler(SecurityHandler handler, UINT32 operation_mask);

// The name under which the image exports register_security_handler (a C
// function taking the handler and the mask, EFIAPI), for host tools that run the
// shipped image.
constexpr char kRegisterHandlerExport[] = "ImageSecurityRegisterHandler";

// Calls every eligible handler in order and returns the first error, or EFI_SUCCESS.
[[nodiscard]] EFI_STATUS dispatch(UINT32 operations, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                  void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

}  // namespace security
