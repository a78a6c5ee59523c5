// A variable store that overstates one variable: every successful read of it
// into a buffer reports more bytes than the buffer it was given, as a faulty
// GetVariable could. A driver that believed the size would read past its buffer.
#pragma once

#include <string>

#include "sim/platform.h"

namespace test_support {

class OverstatedVariable {
 public:
  static constexpr UINTN kExcess = 56;

  OverstatedVariable(sim::Platform& p, std::u16string name)
      : services_(p.runtime_services()), original_(services_->GetVariable), name_(std::move(name)) {
    current_ = this;
    services_->GetVariable = get_variable;
  }
  ~OverstatedVariable() {
    services_->GetVariable = original_;
    current_ = nullptr;
  }
  OverstatedVariable(const OverstatedVariable&) = delete;
  OverstatedVariable& operator=(const OverstatedVariable&) = delete;

  unsigned overstated() const { return overstated_; }

 private:
  static EFI_STATUS EFIAPI get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                                        void* data) {
    const UINTN given = *size;
    const EFI_STATUS status = current_->original_(name, vendor, attributes, size, data);
    if (status == EFI_SUCCESS && data != nullptr && name != nullptr && current_->name_ == name) {
      *size = given + kExcess;
      ++current_->overstated_;
    }
    return status;
  }

  static inline OverstatedVariable* current_ = nullptr;
  EFI_RUNTIME_SERVICES* services_;
  decltype(EFI_RUNTIME_SERVICES::GetVariable) original_;
  std::u16string name_;
  unsigned overstated_ = 0;
};

}  // namespace test_support
