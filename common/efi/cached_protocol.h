// A platform protocol that may appear late: located on first use and kept; while
// none is installed each use tries again. Meant for module state: zero at load
// (nothing kept), reset with `= {}`.
#pragma once

#include "common/efi/protocol.h"

namespace efi {

template <typename Protocol>
struct CachedProtocol {
  Protocol* kept;  // nullptr until a lookup succeeds

  // The kept interface, or the result of LocateProtocol when none is kept yet:
  // nullptr while the protocol is not installed.
  [[nodiscard]] Protocol* get() {
    if (kept == nullptr) kept = locate<Protocol>();
    return kept;
  }
};

}  // namespace efi
