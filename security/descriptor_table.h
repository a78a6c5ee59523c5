// The firmware volume descriptor table: loaded once at start-up from the
// configuration table, the HOB or the descriptor file, and searched by volume
// name and by address.
#pragma once

#include "common/uefi/base.h"

namespace security {

// At start-up, before trusted volume tracking starts. Leaves the descriptor array
// empty when no table is found.
void load_descriptor_table();

// Each returns a descriptor of the array (kDescriptorSize bytes) or nullptr.
const UINT8* find_descriptor_by_name(const EFI_GUID& name);
const UINT8* find_descriptor_by_address(UINT64 address);
const UINT8* next_descriptor(const UINT8* descriptor);

UINT32 descriptor_attributes(const UINT8* descriptor);

}  // namespace security
