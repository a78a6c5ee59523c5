#include "tests/firmware/serial.h"

namespace fwtest {

namespace {
constexpr UINT16 kSerialPort = 0x3F8;
constexpr UINT16 kLineStatus = kSerialPort + 5;
constexpr UINT8 kTransmitEmpty = 0x20;
constexpr UINT16 kDebugExitPort = 0xF4;
}  // namespace

void out8(UINT16 port, UINT8 value) { __asm__ __volatile__("outb %b0, %w1" ::"a"(value), "Nd"(port)); }
void out32(UINT16 port, UINT32 value) { __asm__ __volatile__("outl %0, %w1" ::"a"(value), "Nd"(port)); }
UINT8 in8(UINT16 port) {
  UINT8 value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}
UINT32 in32(UINT16 port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void put_char(char c) {
  // Bounded wait: a missing port must not hang the run.
  for (int spin = 0; spin < 100000 && (in8(kLineStatus) & kTransmitEmpty) == 0; ++spin) {
  }
  out8(kSerialPort, static_cast<UINT8>(c));
}

void put(const char* text) {
  for (; *text != '\0'; ++text) put_char(*text);
}

void put_ucs2(const CHAR16* text) {
  if (text == nullptr) {
    put("(null)");
    return;
  }
  for (; *text != 0; ++text) put_char(*text < 0x7F && *text >= 0x20 ? static_cast<char>(*text) : '?');
}

void put_hex(UINT64 value, int digits) {
  char buffer[16];
  int n = 0;
  do {
    buffer[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while ((value != 0 || n < digits) && n < 16);
  while (n > 0) put_char(buffer[--n]);
}

void put_dec(UINT64 value) {
  char buffer[20];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put_char(buffer[--n]);
}

void put_bytes(const void* data, UINTN size) {
  const auto* bytes = static_cast<const UINT8*>(data);
  for (UINTN i = 0; i < size; ++i) {
    put_char("0123456789abcdef"[bytes[i] >> 4]);
    put_char("0123456789abcdef"[bytes[i] & 0xF]);
  }
}

void put_status(EFI_STATUS status) {
  put("0x");
  put_hex(status, 1);
}

void line_end() { put("\r\n"); }

void power_off(UINT8 code) {
  out8(kDebugExitPort, code);
  for (;;) __asm__ __volatile__("cli; hlt");
}

}  // namespace fwtest
