// A Simple Text Output device: text modes (columns x rows), a current mode and
// attribute; SetMode and SetAttribute are recorded. attach_console makes it the
// system table's console output (ConsoleOutHandle and ConOut).
#pragma once

#include <utility>
#include <vector>

#include "common/uefi/simple_text_output.h"
#include "common/uefi/system_table.h"

namespace sim {

class Platform;
class Protocols;

struct TextMode {
  UINTN columns;
  UINTN rows;
  bool set_fails = false;
};

class TextOutput {
 public:
  TextOutput(std::vector<TextMode> modes, INT32 current, INT32 attribute = 0x07);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* protocol() { return &record_.protocol; }
  EFI_HANDLE install(Protocols& protocols, EFI_HANDLE handle = nullptr);
  // ReinstallProtocolInterface: this device takes `old`'s place on `handle`.
  EFI_STATUS reinstall(Protocols& protocols, EFI_HANDLE handle, TextOutput& old);
  EFI_STATUS uninstall(Protocols& protocols, EFI_HANDLE handle);
  // The system table's ConsoleOutHandle and ConOut become this device on `handle`.
  void attach_console(Platform& p, EFI_HANDLE handle);

  INT32 mode() const { return mode_.Mode; }
  INT32 attribute() const { return mode_.Attribute; }
  const std::vector<UINTN>& set_mode_calls() const { return set_mode_calls_; }
  const std::vector<UINTN>& set_attribute_calls() const { return set_attribute_calls_; }
  bool fail_set_attribute = false;

 private:
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute);
  static TextOutput& of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self);

  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
    TextOutput* owner;
  };
  Record record_;
  SIMPLE_TEXT_OUTPUT_MODE mode_ = {};
  std::vector<TextMode> modes_;
  std::vector<UINTN> set_mode_calls_;
  std::vector<UINTN> set_attribute_calls_;
};

}  // namespace sim
