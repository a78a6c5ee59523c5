// The image execution information table (UEFI specification, "Image Execution
// Information Table") and the authorizing db entry table.
#pragma once

#include "common/uefi/base.h"

using EFI_IMAGE_EXECUTION_ACTION = UINT32;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTHENTICATION = 0x00000007;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_UNTESTED = 0x00000000;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED = 0x00000001;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED = 0x00000002;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND = 0x00000003;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND = 0x00000004;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_POLICY_FAILED = 0x00000005;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_INITIALIZED = 0x00000008;

// EFI_IMAGE_EXECUTION_INFO: the fixed head of an entry. Name (UCS-2 with NUL), the
// device path and an optional EFI_SIGNATURE_LIST follow, unaligned, within InfoSize.
struct EFI_IMAGE_EXECUTION_INFO {
  EFI_IMAGE_EXECUTION_ACTION Action;
  UINT32 InfoSize;
};
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO) == 8);

// EFI_IMAGE_EXECUTION_INFO_TABLE: a count, then the entries back to back. It is
// installed as a configuration table under EFI_IMAGE_SECURITY_DATABASE_GUID.
struct EFI_IMAGE_EXECUTION_INFO_TABLE {
  UINTN NumberOfImages;
};
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE) == 8);

// The authorizing db entry table: which "db" entry verified the last accepted
// image (offset of its EFI_SIGNATURE_DATA in "db", and its list's SignatureSize).
constexpr EFI_GUID AUTHORIZING_DB_ENTRY_TABLE_GUID = {
    0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};

struct AUTHORIZING_DB_ENTRY_TABLE {
  UINT32 Offset;
  UINT32 SignatureSize;
};
static_assert(sizeof(AUTHORIZING_DB_ENTRY_TABLE) == 8);
