// Bounded walk of the PI HOB list.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/hob.h"

namespace hob {

// One HOB as found in the list: its type and all of its bytes, header included.
struct View {
  UINT16 type;
  const UINT8* bytes;
  UINTN length;
};

// Walks HOBs inside [list, list + size). Stops at the end HOB, at a HOB whose
// length is below the 8-byte header or runs past the buffer, or at the buffer's end.
class Cursor {
 public:
  Cursor(const void* list, UINTN size) : base_(static_cast<const UINT8*>(list)), size_(list ? size : 0) {}
  // Moves to the next HOB; false when the walk is over.
  [[nodiscard]] bool next(View* out);

 private:
  const UINT8* base_;
  UINTN size_;
  UINTN offset_ = 0;
  bool done_ = false;
};

// How far the HOB list may be read: up to the end recorded in a leading hand-off
// HOB (plus the end HOB itself), otherwise as far as the address space allows.
UINTN list_extent(const void* list);

// First GUID extension HOB with the given name, or nullptr. *data_size receives the
// size of the data that follows the 24-byte header.
const UINT8* find_guid_data(const void* list, UINTN size, const EFI_GUID& name, UINTN* data_size);

// The same over the cached HOB list of this driver.
const UINT8* find_guid_data(const EFI_GUID& name, UINTN* data_size);

}  // namespace hob
