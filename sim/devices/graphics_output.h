// A Graphics Output device: a mode list, a current mode, and modes whose SetMode
// fails. QueryMode hands out pool buffers the caller releases.
//
//   sim::GraphicsOutput gop({{1024, 768}, {800, 600}}, 0);
//   EFI_HANDLE h = gop.install(p.protocols);
#pragma once

#include <vector>

#include "common/uefi/graphics_output.h"
#include "common/uefi/system_table.h"

namespace sim {

class Protocols;

struct GraphicsMode {
  UINT32 width;
  UINT32 height;
  bool set_fails = false;
};

class GraphicsOutput {
 public:
  GraphicsOutput(std::vector<GraphicsMode> modes, UINT32 current);
  GraphicsOutput(const GraphicsOutput&) = delete;
  GraphicsOutput& operator=(const GraphicsOutput&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &record_.protocol; }
  // Installs the protocol on `handle` (a new one when null) and returns the handle.
  EFI_HANDLE install(Protocols& protocols, EFI_HANDLE handle = nullptr);
  // ReinstallProtocolInterface: this device takes `old`'s place on `handle`.
  EFI_STATUS reinstall(Protocols& protocols, EFI_HANDLE handle, GraphicsOutput& old);
  EFI_STATUS uninstall(Protocols& protocols, EFI_HANDLE handle);

  UINT32 current() const { return mode_.Mode; }
  const std::vector<UINT32>& set_mode_calls() const { return set_mode_calls_; }
  unsigned query_calls() const { return query_calls_; }

 private:
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode);
  static GraphicsOutput& of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(UINT32 mode) const;

  struct Record {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    GraphicsOutput* owner;
  };
  Record record_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_ = {};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info_ = {};
  std::vector<GraphicsMode> modes_;
  std::vector<UINT32> set_mode_calls_;
  unsigned query_calls_ = 0;
};

}  // namespace sim
