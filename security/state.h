// Module state of the security architecture driver: zero at load, one struct so
// a test resets it with one assignment (security::state = {}).
#pragma once

#include "common/efi/cached_protocol.h"
#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/device_path_veto.h"
#include "common/uefi/status_code.h"
#include "security/origin.h"
#include "security/registry.h"

namespace security {

struct DeferredImage {
  EFI_DEVICE_PATH_PROTOCOL* path;  // the list's own copy
  BOOLEAN boot_option;
  BOOLEAN handled;
};

struct State {
  // Life cycle.
  EFI_HANDLE security_handle;
  bool end_of_dxe;
  bool late_image;
  efi::CachedProtocol<EFI_STATUS_CODE_PROTOCOL> status_code;

  // The request FileAuthentication is dispatching, with its origin.
  RequestOrigin request;

  // Handler registry.
  RegistryEntry* handlers;
  UINT32 handler_count;
  UINT32 handler_capacity;
  UINT32 measure_count;

  // Device-path veto handler.
  efi::CachedProtocol<PLATFORM_DEVICE_PATH_VETO_PROTOCOL> veto;

  // Deferred images.
  DeferredImage* deferred;
  UINTN deferred_count;

  // Volume descriptors, back to back, each descriptor_size bytes.
  const UINT8* descriptors;
  const UINT8* descriptors_end;
  UINTN descriptor_size;

  // Trusted volume list and its events.
  EFI_HANDLE* trusted;
  UINTN trusted_count;
  UINTN trusted_capacity;
  EFI_EVENT volume_event;
  void* volume_registration;
  EFI_EVENT ready_to_boot_event;
};

extern constinit State state;

}  // namespace security
