#include "launch/option_variables.h"

#include "common/bytes.h"
#include "common/efi/pool.h"
#include "common/efi/variable.h"
#include "common/mem.h"
#include "common/platform.h"

namespace launch {
namespace {

constexpr UINTN kNumberCount = kHighestOptionNumber + 1;

// The order variable's entries; a missing variable is an empty order.
struct Order {
  efi::VariableData buffer;
  UINTN count;
  // Entry i of the count read (every one lies inside the buffer).
  UINT16 at(UINTN i) const { return buffer.view().u16_or_zero(i * sizeof(UINT16)); }
};

[[nodiscard]] EFI_STATUS read_order(const CHAR16* name, Order* order) {
  const EFI_STATUS status = efi::read_variable(name, EFI_GLOBAL_VARIABLE, &order->buffer);
  order->count = order->buffer.size / sizeof(UINT16);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  return status;
}

[[nodiscard]] bool find_in_order(const Order& order, UINTN number, UINTN* index) {
  for (UINTN i = 0; i < order.count; ++i) {
    if (order.at(i) == number) {
      *index = i;
      return true;
    }
  }
  return false;
}

[[nodiscard]] EFI_STATUS write_order(const CHAR16* name, const void* entries, UINTN count) {
  if (count == 0) return efi::delete_variable(name, EFI_GLOBAL_VARIABLE);
  return platform::rt()->SetVariable(name, &EFI_GLOBAL_VARIABLE, kOptionVariableAttributes, count * sizeof(UINT16),
                                     entries);
}

// "BootNext" as a taken number, or kNoOptionNumber when there is none.
UINTN boot_next_number() {
  UINT16 value = 0;
  if (EFI_ERROR(efi::read_fixed_variable(u"BootNext", EFI_GLOBAL_VARIABLE, &value))) return kNoOptionNumber;
  return value;
}

[[nodiscard]] EFI_STATUS lowest_unmarked(const Order& order, UINTN also_taken, UINTN* number) {
  const auto taken = efi::PoolPtr<UINT8>::allocate_zero(kNumberCount / 8);
  if (!taken) return EFI_OUT_OF_RESOURCES;
  UINT8* marks = taken.get();
  for (UINTN i = 0; i < order.count; ++i) {
    const UINT16 n = order.at(i);
    marks[n / 8] |= static_cast<UINT8>(1u << (n % 8));
  }
  if (also_taken < kNumberCount) marks[also_taken / 8] |= static_cast<UINT8>(1u << (also_taken % 8));
  for (UINTN n = 0; n < kNumberCount; ++n) {
    if ((marks[n / 8] & (1u << (n % 8))) == 0) {
      *number = n;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Reads one listed option into `option`. Only a missing variable, a bad name or
// content that does not validate removes the entry; EFI_OUT_OF_RESOURCES passes
// through; any other failure of the store (whatever status it gives, including
// EFI_INVALID_PARAMETER) says nothing about the option: it and its order entry
// stay as they are, and the option is not handed out.
[[nodiscard]] EFI_STATUS load_listed_option(UINTN number, LoadOption* option, bool* kept) {
  *kept = false;
  CHAR16 name[kOptionNameBytes / sizeof(CHAR16)];
  if (!format_option_name(kSysPrepOption, number, name)) return EFI_SUCCESS;
  efi::VariableData content;
  const EFI_STATUS read = efi::read_variable(name, EFI_GLOBAL_VARIABLE, &content);
  if (read == EFI_OUT_OF_RESOURCES) return read;
  if (EFI_ERROR(read) && read != EFI_NOT_FOUND) return EFI_SUCCESS;
  const EFI_STATUS status =
      content.data ? decode_option_variable(name, EFI_GLOBAL_VARIABLE, content.view(), option) : EFI_NOT_FOUND;
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (status == EFI_NOT_FOUND || status == EFI_INVALID_PARAMETER) {
    // The entry goes whether or not its removal can be written.
    (void)delete_option(number, kSysPrepOption);
    return EFI_SUCCESS;
  }
  *kept = !EFI_ERROR(status);
  return EFI_SUCCESS;
}

// Moves the kept records into an array of their own size; keeps the larger one
// when that allocation fails.
LoadOption* shrink(LoadOption* options, UINTN kept, UINTN allocated) {
  if (kept == allocated) return options;
  if (kept == 0) {
    platform::free_pool(options);
    return nullptr;
  }
  auto* smaller = static_cast<LoadOption*>(platform::allocate_pool(kept * sizeof(LoadOption)));
  if (smaller == nullptr) return options;
  mem::copy(smaller, options, kept * sizeof(LoadOption));
  platform::free_pool(options);
  return smaller;
}

}  // namespace

EFI_STATUS find_free_number(UINT32 type, UINTN* number) {
  const CHAR16* order_name = order_variable_name(type);
  if (order_name == nullptr) return EFI_INVALID_PARAMETER;
  Order order;
  EFI_STATUS status = read_order(order_name, &order);
  if (EFI_ERROR(status)) return status;
  const UINTN boot_next = type == kBootOption ? boot_next_number() : kNoOptionNumber;
  return lowest_unmarked(order, boot_next, number);
}

EFI_STATUS insert_into_order(const CHAR16* order_name, UINTN number) {
  Order order;
  const EFI_STATUS status = read_order(order_name, &order);
  if (EFI_ERROR(status)) return status;
  UINTN index = 0;
  if (find_in_order(order, number, &index)) return EFI_ALREADY_STARTED;
  const UINTN count = order.count + 1;
  const auto entries = efi::PoolPtr<UINT8>::allocate(count * sizeof(UINT16));
  if (!entries) return EFI_OUT_OF_RESOURCES;
  bytes::write_u16(entries.get(), 0, static_cast<UINT16>(number));
  if (order.count != 0)
    mem::copy(entries.get() + sizeof(UINT16), order.buffer.data.get(), order.count * sizeof(UINT16));
  return write_order(order_name, entries.get(), count);
}

EFI_STATUS add_option_variable(LoadOption* option) {
  if (option->OptionType > kBootOption) return EFI_INVALID_PARAMETER;
  if (option->OptionNumber == kNoOptionNumber) {
    UINTN number = 0;
    const EFI_STATUS status = find_free_number(option->OptionType, &number);
    if (EFI_ERROR(status)) return status;
    option->OptionNumber = number;
  }
  if (option->OptionNumber > kHighestOptionNumber) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = insert_into_order(order_variable_name(option->OptionType), option->OptionNumber);
  if (EFI_ERROR(status)) return status;
  status = write_option_variable(*option);
  if (EFI_ERROR(status)) {
    // The write's error is what the caller learns; the clean-up is not reported.
    (void)delete_option(option->OptionNumber, option->OptionType);
    return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS delete_option(UINTN number, UINT32 type) {
  CHAR16 name[kOptionNameBytes / sizeof(CHAR16)];
  if (number > kHighestOptionNumber || !format_option_name(type, number, name)) return EFI_INVALID_PARAMETER;
  if (const CHAR16* order_name = order_variable_name(type)) {
    Order order;
    UINTN index = 0;
    const EFI_STATUS read = read_order(order_name, &order);
    // Without the order in memory the option stays whole rather than listed
    // without its variable.
    if (read == EFI_OUT_OF_RESOURCES) return read;
    if (!EFI_ERROR(read) && find_in_order(order, number, &index)) {
      UINT8* entries = order.buffer.data.get();
      const UINTN behind = order.count - index - 1;
      if (behind != 0) mem::copy(entries + index * 2, entries + (index + 1) * 2, behind * sizeof(UINT16));
      // The status of taking the number out of the order is not reported.
      (void)write_order(order_name, entries, order.count - 1);
    }
  }
  return efi::delete_variable(name, EFI_GLOBAL_VARIABLE);
}

EFI_STATUS load_sysprep_options(LoadedOptions* out) {
  *out = {nullptr, 0};
  Order order;
  EFI_STATUS status = read_order(order_variable_name(kSysPrepOption), &order);
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (EFI_ERROR(status) || order.count == 0) return EFI_SUCCESS;
  auto* options = static_cast<LoadOption*>(platform::allocate_zero_pool(order.count * sizeof(LoadOption)));
  UINTN kept = 0;
  status = options == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  for (UINTN i = 0; i < order.count && !EFI_ERROR(status); ++i) {
    bool kept_this = false;
    status = load_listed_option(order.at(i), &options[kept], &kept_this);
    kept += kept_this;
  }
  order.buffer.data.reset();
  if (EFI_ERROR(status)) {
    release_options(options, kept);
    return status;
  }
  *out = {shrink(options, kept, order.count), kept};
  return EFI_SUCCESS;
}

}  // namespace launch
