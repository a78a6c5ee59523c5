// Output of the firmware test application: straight to the first serial port
// (I/O port 0x3F8), so that every line reaches the host's transcript whatever the
// firmware's console does (the launch checks disconnect and reconnect the text
// outputs), and the closing power-off through the emulator's debug-exit port.
#pragma once

#include "common/uefi/base.h"

namespace fwtest {

void put_char(char c);
void put(const char* text);
void put_ucs2(const CHAR16* text);           // ASCII part only; other characters print as '?'
void put_hex(UINT64 value, int digits = 0);  // 0: as few digits as the value needs
void put_dec(UINT64 value);
void put_bytes(const void* data, UINTN size);  // lower-case hex pairs, no separator
void put_status(EFI_STATUS status);            // e.g. "0x800000000000000E"
void line_end();

void out8(UINT16 port, UINT8 value);
void out32(UINT16 port, UINT32 value);
UINT8 in8(UINT16 port);
UINT32 in32(UINT16 port);

// Writes `code` to the isa-debug-exit port: the emulator ends with (code << 1) | 1.
[[noreturn]] void power_off(UINT8 code);

}  // namespace fwtest
