// EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL (UEFI specification, "Simple Text Input Ex
// Protocol"): key data, toggle state bits and the members the drivers call.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

// Lays out the extended keyboard interface so that calls through it reach the right slots.
// ReadKeyStrokeEx fills the caller's EFI_KEY_DATA, which pairs a key with its shift and toggle
// state, and SetState takes a toggle byte made of the same bits.
constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = {
    0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

using EFI_KEY_TOGGLE_STATE = UINT8;
// The toggle bits combine by OR: a valid state with Caps Lock and Num Lock on is 0x80 | 0x04 |
// 0x02 = 0x86.
constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;
constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};
// The fields fill 5 bytes, and the alignment of KeyShiftState pads them to 8. That makes
// EFI_KEY_DATA 4 + 8 = 12 bytes.
static_assert(sizeof(EFI_KEY_STATE) == 8);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(sizeof(EFI_KEY_DATA) == 12);
static_assert(offsetof(EFI_KEY_DATA, KeyState) == 4);
static_assert(offsetof(EFI_KEY_DATA, KeyState.KeyToggleState) == 8);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  void* Reset;
  EFI_STATUS(EFIAPI* ReadKeyStrokeEx)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData);
  EFI_EVENT WaitForKeyEx;
  EFI_STATUS(EFIAPI* SetState)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* KeyToggleState);
  void* RegisterKeyNotify;
  void* UnregisterKeyNotify;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, SetState) == 24);

EFI_PROTOCOL_GUID_OF(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID)
