#include "launch/load_option.h"

#include "common/bytes.h"
#include "common/device_path.h"
#include "common/efi/byte_view.h"
#include "common/efi/variable.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/ucs2.h"
#include "common/uefi/load_option.h"

namespace launch {
namespace {

constexpr UINTN kDigits = 4;
constexpr UINTN kLongestPrefix = 16;  // "PlatformRecovery"

// Counts the terminator: "Boot" takes (4 + 1) * 2 = 10 bytes.
UINTN description_bytes(const CHAR16* description) { return (ucs2::length(description) + 1) * sizeof(CHAR16); }

[[nodiscard]] bool hex_digit(CHAR16 c, UINTN* value) {
  if (c >= u'0' && c <= u'9') {
    *value = c - u'0';
    return true;
  }
  if (c >= u'A' && c <= u'F') {
    *value = c - u'A' + 10;
    return true;
  }
  // Lower-case digits end up here, so "Boot000a" does not parse as an option name.
  return false;
}

// Where the description ends (terminator included), or 0 when it has none
// inside the content.
UINTN terminated_description_bytes(efi::ByteView content) {
  for (UINTN at = EFI_LOAD_OPTION_DESCRIPTION_OFFSET;; at += sizeof(CHAR16)) {
    UINT16 c = 0;
    if (!content.read_u16(at, &c)) return 0;
    // An empty description gives 2, its terminator alone, which leaves 0 free to mean that none
    // was found.
    if (c == 0) return at + sizeof(CHAR16) - EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
  }
}

// Walks the nodes of a file path list and returns the bytes up to and including
// the first end-of-entire-path node, or 0 when no such node is reached inside
// the list. Each node header must lie inside the list, so the walk never reads
// past it.
UINTN whole_file_path_bytes(efi::ByteView list) {
  UINTN total = 0;
  for (;;) {
    UINT8 type = 0;
    UINT8 subtype = 0;
    UINT16 length = 0;
    if (!list.read_u8(total, &type) || !list.read_u8(total + 1, &subtype) || !list.read_u16(total + 2, &length))
      return 0;
    // A zero length would keep the walk on the same node forever. total never exceeds the list
    // size, so the subtraction cannot wrap.
    if (length == 0 || length > list.size() - total) return 0;
    total += length;
    // An end node of another subtype, which only closes one instance of a path, does not stop the
    // walk. A 12-byte node followed by the 4-byte end node gives 16, even if the list has more
    // bytes behind it.
    if (type == END_DEVICE_PATH_TYPE && subtype == END_ENTIRE_DEVICE_PATH_SUBTYPE) return total;
  }
}

// The fields of a whole EFI_LOAD_OPTION, as offsets into its content.
struct OptionLayout {
  UINT32 attributes;
  UINTN list_offset;  // the file path list, right behind the description
  UINT16 list_size;   // FilePathListLength
  UINTN path_size;    // the path up to and including its first end node
};

// False unless the content holds a terminated description and a file path list
// whose nodes reach an end node inside its stated length.
[[nodiscard]] bool decode_option_content(efi::ByteView content, OptionLayout* layout) {
  if (content.size() <= EFI_LOAD_OPTION_DESCRIPTION_OFFSET) return false;
  const UINTN description_size = terminated_description_bytes(content);
  if (description_size == 0) return false;
  if (!content.read_u32(EFI_LOAD_OPTION_ATTRIBUTES_OFFSET, &layout->attributes) ||
      !content.read_u16(EFI_LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET, &layout->list_size))
    return false;
  layout->list_offset = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + description_size;
  // This check also keeps the start of the optional data, list_offset + list_size, within the
  // content; read_option_variable relies on that.
  if (layout->list_size == 0 || !content.fits(layout->list_offset, layout->list_size)) return false;
  layout->path_size = whole_file_path_bytes(content.window(layout->list_offset, layout->list_size));
  return layout->path_size != 0;
}

void* copy_of(const void* source, UINTN size) {
  void* copy = platform::allocate_pool(size);
  if (copy != nullptr) mem::copy(copy, source, size);
  return copy;
}

}  // namespace

const CHAR16* option_prefix(UINT32 type) {
  switch (type) {
    case kDriverOption: return u"Driver";
    case kSysPrepOption: return u"SysPrep";
    case kBootOption: return u"Boot";
    case kPlatformRecoveryOption: return u"PlatformRecovery";
    default: return nullptr;
  }
}

const CHAR16* order_variable_name(UINT32 type) {
  switch (type) {
    case kDriverOption: return u"DriverOrder";
    case kSysPrepOption: return u"SysPrepOrder";
    case kBootOption: return u"BootOrder";
    default: return nullptr;
  }
}

bool format_option_name(UINT32 type, UINTN number, CHAR16* name) {
  const CHAR16* prefix = option_prefix(type);
  // The limit keeps the number within four digits, so the longest name fills kOptionNameBytes
  // exactly: (16 + 4 + 1) * 2 = 42. Type 2 with number 18 gives "Boot0012".
  if (prefix == nullptr || number > kHighestOptionNumber) return false;
  ucs2::print(name, kOptionNameBytes, u"%s%04x", prefix, static_cast<UINT32>(number));
  return true;
}

bool parse_option_name(const CHAR16* name, UINT32* type, UINTN* number) {
  if (name == nullptr) return false;
  // Longer than any option name: no need to look further.
  const UINTN length = ucs2::length(name, kLongestPrefix + kDigits + 1);
  if (length <= kDigits) return false;
  // The last four characters are taken as digits and the rest as the prefix: "SysPrep000A" has 11
  // characters, so the prefix is the first 7 and the number is 10.
  const UINTN prefix_length = length - kDigits;
  for (UINT32 t = 0; t < kOptionTypeCount; ++t) {
    const CHAR16* prefix = option_prefix(t);
    // The whole prefix must match in length too. "BootOrder" splits into "BootO" and "rder", and
    // is turned down because no type has that prefix.
    if (ucs2::length(prefix) != prefix_length || ucs2::compare_n(name, prefix, prefix_length) != 0) continue;
    UINTN value = 0;
    for (UINTN i = 0; i < kDigits; ++i) {
      UINTN digit = 0;
      if (!hex_digit(name[prefix_length + i], &digit)) return false;
      value = value * 16 + digit;
    }
    *type = t;
    *number = value;
    return true;
  }
  return false;
}

bool validate_option_content(const void* buffer, UINTN size) {
  OptionLayout layout;
  return decode_option_content(efi::ByteView(buffer, size), &layout);
}

EFI_STATUS init_option(LoadOption* option, UINTN number, UINT32 type, UINT32 attributes, const CHAR16* description,
                       const EFI_DEVICE_PATH_PROTOCOL* path, const void* data, UINT32 data_size) {
  const UINTN path_size = device_path::size(path);
  // Only a path that is present but measures 0 is rejected here; a null path is turned down by the
  // call below.
  if (path != nullptr && path_size == 0) return EFI_INVALID_PARAMETER;
  return init_option_with_path_size(option, number, type, attributes, description, path, path_size, data, data_size);
}

EFI_STATUS init_option_with_path_size(LoadOption* option, UINTN number, UINT32 type, UINT32 attributes,
                                      const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* path, UINTN path_size,
                                      const void* data, UINT32 data_size) {
  if (option == nullptr || description == nullptr || path == nullptr || path_size == 0 ||
      (data == nullptr) != (data_size == 0) || type >= kOptionTypeCount)
    return EFI_INVALID_PARAMETER;
  *option = {};
  option->OptionNumber = number;
  option->OptionType = type;
  option->Attributes = attributes;
  option->Description = static_cast<CHAR16*>(copy_of(description, description_bytes(description)));
  option->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy_of(path, path_size));
  if (data != nullptr) {
    option->OptionalData = static_cast<UINT8*>(copy_of(data, data_size));
    option->OptionalDataSize = data_size;
  }
  if (option->Description == nullptr || option->FilePath == nullptr ||
      (data != nullptr && option->OptionalData == nullptr)) {
    release_option(option);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void release_option(LoadOption* option) {
  platform::free_pool(option->Description);
  platform::free_pool(option->FilePath);
  platform::free_pool(option->OptionalData);
  *option = {};
}

void release_options(LoadOption* options, UINTN count) {
  if (options == nullptr) return;
  // Each of the count entries must be a filled or cleared record, because its pointers are freed
  // as they stand.
  for (UINTN i = 0; i < count; ++i) release_option(&options[i]);
  platform::free_pool(options);
}

EFI_STATUS decode_option_variable(const CHAR16* name, const EFI_GUID& vendor, efi::ByteView content,
                                  LoadOption* option) {
  UINT32 type = 0;
  UINTN number = 0;
  if (option == nullptr || !parse_option_name(name, &type, &number)) return EFI_INVALID_PARAMETER;
  OptionLayout layout;
  if (!decode_option_content(content, &layout)) return EFI_INVALID_PARAMETER;
  const UINT8* bytes = content.data();
  const auto* description = reinterpret_cast<const CHAR16*>(bytes + EFI_LOAD_OPTION_DESCRIPTION_OFFSET);
  // The path is kept as stored, up to its end node: nodes of kinds this driver
  // does not know do not make a stored option unreadable.
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + layout.list_offset);
  const UINTN data_offset = layout.list_offset + layout.list_size;
  const UINTN data_size = content.size() - data_offset;
  if (data_size > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status =
      init_option_with_path_size(option, number, type, layout.attributes, description, path, layout.path_size,
                                 data_size == 0 ? nullptr : bytes + data_offset, static_cast<UINT32>(data_size));
  if (!EFI_ERROR(status)) option->VendorGuid = vendor;
  return status;
}

EFI_STATUS read_option_variable(const CHAR16* name, const EFI_GUID& vendor, LoadOption* option) {
  UINT32 type = 0;
  UINTN number = 0;
  if (option == nullptr || !parse_option_name(name, &type, &number)) return EFI_INVALID_PARAMETER;
  efi::VariableData content;
  // A read that fails says why (missing, or a fault of the store); one that
  // gives no buffer finds nothing.
  const EFI_STATUS read = efi::read_variable(name, vendor, &content);
  if (EFI_ERROR(read)) return read;
  if (!content.data) return EFI_NOT_FOUND;
  return decode_option_variable(name, vendor, content.view(), option);
}

EFI_STATUS write_option_variable(const LoadOption& option) {
  CHAR16 name[kOptionNameBytes / sizeof(CHAR16)];
  if (option.OptionNumber == kNoOptionNumber || option.FilePath == nullptr ||
      !format_option_name(option.OptionType, option.OptionNumber, name))
    return EFI_INVALID_PARAMETER;
  const UINTN path_size = device_path::size(option.FilePath);
  // The length field has 16 bits: a path of 0x10000 bytes would be stored as length 0.
  if (path_size == 0 || path_size > 0xFFFF) return EFI_INVALID_PARAMETER;
  // A null description is written as an empty one, a lone terminator of 2 bytes, since the format
  // always has this field.
  const CHAR16* description = option.Description != nullptr ? option.Description : u"";
  const UINTN text_size = description_bytes(description);
  // With the 6 fixed bytes, "Boot" (10 bytes), a 20-byte path and no data, the size is 36. The
  // copies below must add up to exactly this.
  const UINTN size = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + text_size + path_size + option.OptionalDataSize;
  auto* content = static_cast<UINT8*>(platform::allocate_pool(size));
  if (content == nullptr) return EFI_OUT_OF_RESOURCES;
  bytes::write_u32(content, EFI_LOAD_OPTION_ATTRIBUTES_OFFSET, option.Attributes);
  bytes::write_u16(content, EFI_LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET, static_cast<UINT16>(path_size));
  UINTN at = EFI_LOAD_OPTION_DESCRIPTION_OFFSET;
  mem::copy(content + at, description, text_size);
  at += text_size;
  mem::copy(content + at, option.FilePath, path_size);
  at += path_size;
  if (option.OptionalDataSize != 0) mem::copy(content + at, option.OptionalData, option.OptionalDataSize);
  // The variable goes under the global vendor whatever the record's VendorGuid says, so an option
  // read from another vendor is not written back to where it came from.
  const EFI_STATUS status =
      platform::rt()->SetVariable(name, &EFI_GLOBAL_VARIABLE, kOptionVariableAttributes, size, content);
  platform::free_pool(content);
  return status;
}

}  // namespace launch
