// Option variables and their order variables: numbering, insertion at the head
// of the order, deletion, and loading every SysPrep option.
#pragma once

#include "common/uefi/base.h"
#include "launch/load_option.h"

namespace launch {

// The lowest number neither listed in the type's order variable nor, for Boot
// options, equal to "BootNext". EFI_OUT_OF_RESOURCES when all are taken or
// memory runs out; a read error of the order variable other than "missing".
[[nodiscard]] EFI_STATUS find_free_number(UINT32 type, UINTN* number);
// Writes the order variable as `number` followed by the previous entries.
// EFI_ALREADY_STARTED (nothing written) when the number is listed already.
[[nodiscard]] EFI_STATUS insert_into_order(const CHAR16* order_name, UINTN number);
// Numbers the record when it has no number yet, lists it at the head of its order
// and writes its variable; a failed write takes the number out again.
[[nodiscard]] EFI_STATUS add_option_variable(LoadOption* option);
// Takes the number out of its order (deleting an order left empty) and deletes
// the option variable; the status is that of the variable's deletion, or
// EFI_OUT_OF_RESOURCES (nothing deleted) when the order cannot be read into memory.
[[nodiscard]] EFI_STATUS delete_option(UINTN number, UINT32 type);

struct LoadedOptions {
  LoadOption* options;  // pool array in "SysPrepOrder" order, or none
  UINTN count;
};
// Reads every option listed in "SysPrepOrder". Entries whose variable is
// missing, badly named or invalid are deleted on the way. When memory runs out
// loading stops, no option is returned and the result is EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS load_sysprep_options(LoadedOptions* out);

}  // namespace launch
