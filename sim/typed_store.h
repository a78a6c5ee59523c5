// Objects kept by type: one object of each type, made (value-initialised) on
// first use and destroyed in the reverse order of their making. The slot of a
// type is found by an address that only that type owns, so two types never share
// a slot and no caller spells a name for it; a part that wants a slot of its own
// declares a type of its own.
#pragma once

#include <memory>
#include <vector>

namespace sim {

class TypedStore {
 public:
  TypedStore() = default;
  TypedStore(const TypedStore&) = delete;
  TypedStore& operator=(const TypedStore&) = delete;
  ~TypedStore() { clear(); }

  template <typename T>
  T& get() {
    const void* key = &tag<T>;
    for (const Slot& slot : slots_)
      if (slot.key == key) return *static_cast<T*>(slot.object.get());
    slots_.push_back(Slot{key, std::make_shared<T>()});
    return *static_cast<T*>(slots_.back().object.get());
  }

  // Destroys every object, the last made first.
  void clear() {
    while (!slots_.empty()) slots_.pop_back();
  }

 private:
  // Written by nobody: a variable (not a constant) so that no two types' tags
  // can be folded into one address.
  template <typename T>
  static inline char tag = 0;

  struct Slot {
    const void* key;
    std::shared_ptr<void> object;  // keeps T's deleter
  };
  std::vector<Slot> slots_;
};

}  // namespace sim
