// Module state of quillon-boot-driver: zero at load, one struct so that tests
// reset it with one assignment.
#pragma once

#include "common/efi/cached_protocol.h"
#include "common/uefi/base.h"
#include "common/uefi/pcd.h"

namespace launch {

struct State {
  // Private copy of the platform feature block, or none.
  UINT8* feature_block;
  // Waits for the platform feature protocol when it was missing at entry.
  EFI_EVENT feature_arrival;
  void* feature_registration;
  // The requester's application flag (RequestLaunch's fourth argument).
  UINT8 application_flag;
  // The configuration database protocol.
  efi::CachedProtocol<PCD_PROTOCOL> pcd;
  // "ConIn" as it was before DisableConsoleInput, or none.
  void* saved_con_in;
  UINTN saved_con_in_size;
  // Display state recorded by SetApplicationDisplayMode.
  INT32 saved_text_mode;
  INT32 saved_text_attribute;
  UINT32 saved_graphics_mode;
  BOOLEAN display_saved;
};

extern constinit State state;

}  // namespace launch
