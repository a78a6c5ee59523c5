// Header validation follows the image through its read function only, so the
// same code serves the verification and the measurement readers.
#include "security/verify/pecoff.h"

#include "common/bytes.h"
#include "common/efi/byte_view.h"
#include "common/mem.h"
#include "common/uefi/pe_image.h"
#include "common/uefi/signature.h"

namespace security::verify {
namespace {

constexpr UINT64 k4GiB = 0xFFFFFFFFull;

// One read through the record's function; a short read is EFI_UNSUPPORTED.
[[nodiscard]] EFI_STATUS read_image(const ImageInfo* info, UINTN offset, UINTN size, void* destination) {
  UINTN got = size;
  const EFI_STATUS status = info->read(info->handle, offset, &got, destination);
  if (got != size) return EFI_UNSUPPORTED;
  return status;
}

[[nodiscard]] EFI_STATUS probe_byte(const ImageInfo* info, UINT64 offset) {
  UINT8 byte = 0;
  return read_image(info, offset, 1, &byte);
}

[[nodiscard]] bool is_known_machine(UINT16 machine) {
  return machine == IMAGE_FILE_MACHINE_X64 || machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_EBC ||
         machine == IMAGE_FILE_MACHINE_ARM64;
}

[[nodiscard]] EFI_STATUS validate_te(ImageInfo* info, efi::ByteView b, ImageHeaders* h) {
  info->is_te = 1;
  info->machine = b.u16_or_zero(offsetof(EFI_TE_IMAGE_HEADER, Machine));
  info->subsystem = b.u8_or_zero(offsetof(EFI_TE_IMAGE_HEADER, Subsystem));
  const UINT16 stripped = b.u16_or_zero(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize));
  const UINT32 base_of_code = b.u32_or_zero(offsetof(EFI_TE_IMAGE_HEADER, BaseOfCode));
  if (stripped <= 40 || base_of_code <= stripped) return EFI_UNSUPPORTED;
  info->size_of_headers = static_cast<UINT64>(base_of_code) - stripped + 40;
  EFI_STATUS status = probe_byte(info, info->size_of_headers - 1);
  if (EFI_ERROR(status)) return status;
  constexpr UINT32 directories = offsetof(EFI_TE_IMAGE_HEADER, DataDirectory);
  for (UINT32 d = 0; d < 2; ++d) {
    const UINT32 at = directories + 8 * d;
    if (b.u32_or_zero(at + 4) != 0 && b.u32_or_zero(at) == 0) return EFI_UNSUPPORTED;
  }
  h->layout = ImageLayout::kTe;
  h->machine = info->machine;
  h->subsystem = info->subsystem;
  h->size_of_headers = info->size_of_headers;
  h->te_adjust = static_cast<UINT32>(stripped - 40);
  h->link_time_base = b.u64_or_zero(offsetof(EFI_TE_IMAGE_HEADER, ImageBase)) + h->te_adjust;
  h->directory_count = 2;
  h->debug = {b.u32_or_zero(directories + 8), b.u32_or_zero(directories + 12)};
  h->section_count = b.u8_or_zero(offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections));
  h->section_table = sizeof(EFI_TE_IMAGE_HEADER);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS validate_pe(ImageInfo* info, efi::ByteView b, ImageHeaders* h) {
  if (b.u32_or_zero(0) != EFI_IMAGE_NT_SIGNATURE) return EFI_UNSUPPORTED;
  info->is_te = 0;
  info->machine = b.u16_or_zero(pe_offsets::kMachine);
  if (!decode_pe_headers(b, info->pe_header_offset, h)) return EFI_UNSUPPORTED;
  const UINT32 optional_fixed = h->directories_offset - pe_offsets::kOptionalHeader;
  const UINT64 section_table = h->section_table;
  const UINT32 sections = h->section_count;
  const UINT64 size_of_image = h->size_of_image;
  const UINT64 size_of_headers = h->size_of_headers;
  if (h->directory_count > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) return EFI_UNSUPPORTED;
  if (static_cast<UINT32>(h->optional_header_size - optional_fixed) != 8 * h->directory_count) return EFI_UNSUPPORTED;
  if (size_of_image <= section_table || (size_of_image - section_table) / 40 <= sections) return EFI_UNSUPPORTED;
  if (size_of_headers <= section_table || size_of_headers >= size_of_image ||
      (size_of_headers - section_table) / 40 < sections)
    return EFI_UNSUPPORTED;
  EFI_STATUS status = probe_byte(info, size_of_headers - 1);
  if (EFI_ERROR(status)) return status;
  const UINT64 cert_offset = h->certificate_table.address;
  const UINT64 cert_size = h->certificate_table.size;
  if (cert_size != 0) {
    if (cert_offset + cert_size > k4GiB) return EFI_UNSUPPORTED;
    status = probe_byte(info, cert_offset + cert_size - 1);
    if (EFI_ERROR(status)) return status;
  }
  info->subsystem = h->subsystem;
  info->size_of_headers = size_of_headers;
  return EFI_SUCCESS;
}

struct Section {
  UINT32 virtual_size;
  UINT32 virtual_address;
  UINT32 raw_size;
  UINT32 raw_pointer;
};

[[nodiscard]] EFI_STATUS read_section(const ImageInfo* info, const ImageHeaders& h, UINT32 index, Section* s) {
  UINT8 raw[sizeof(EFI_IMAGE_SECTION_HEADER)];
  const EFI_STATUS status = read_image(info, h.section_table + 40ull * index, sizeof(raw), raw);
  if (EFI_ERROR(status)) return status;
  const efi::ByteView raw_view(raw, sizeof(raw));
  s->virtual_size = raw_view.u32_or_zero(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize));
  s->virtual_address = raw_view.u32_or_zero(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress));
  s->raw_size = raw_view.u32_or_zero(offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData));
  s->raw_pointer = raw_view.u32_or_zero(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData));
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS validate_sections(const ImageInfo* info, const ImageHeaders& h) {
  for (UINT32 i = 0; i < h.section_count; ++i) {
    Section s;
    EFI_STATUS status = read_section(info, h, i, &s);
    if (EFI_ERROR(status)) return status;
    if (s.raw_size == 0) continue;
    const UINT64 va = static_cast<UINT32>(s.virtual_address - h.te_adjust);
    const UINT64 raw = static_cast<UINT32>(s.raw_pointer - h.te_adjust);
    if (va < info->size_of_headers || raw < info->size_of_headers) return EFI_UNSUPPORTED;
    if (raw + s.raw_size > k4GiB) return EFI_UNSUPPORTED;
    status = probe_byte(info, raw + s.raw_size - 1);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS validate(ImageInfo* info, ImageHeaders* h) {
  UINT8 dos[sizeof(EFI_IMAGE_DOS_HEADER)];
  EFI_STATUS status = read_image(info, 0, sizeof(dos), dos);
  if (EFI_ERROR(status)) return status;
  info->pe_header_offset = 0;
  const efi::ByteView dos_view(dos, sizeof(dos));
  if (dos_view.u16_or_zero(0) == EFI_IMAGE_DOS_SIGNATURE)
    info->pe_header_offset = dos_view.u32_or_zero(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  UINT8 nt[kNtHeadersSize];
  status = read_image(info, info->pe_header_offset, sizeof(nt), nt);
  if (EFI_ERROR(status)) return status;
  const efi::ByteView b(nt, sizeof(nt));  // every field read lies inside
  if (b.u16_or_zero(0) == EFI_TE_IMAGE_SIGNATURE)
    status = validate_te(info, b, h);
  else
    status = validate_pe(info, b, h);
  if (EFI_ERROR(status)) return status;
  if (!is_known_machine(info->machine)) return EFI_UNSUPPORTED;
  return validate_sections(info, *h);
}

// File offset of the debug directory, 0 when no section holds its RVA.
[[nodiscard]] EFI_STATUS find_debug_directory(const ImageInfo* info, const ImageHeaders& h, UINT32 rva,
                                              UINT64* offset) {
  *offset = 0;
  for (UINT32 i = 0; i < h.section_count; ++i) {
    Section s;
    const EFI_STATUS status = read_section(info, h, i, &s);
    if (EFI_ERROR(status)) return status;
    if (s.virtual_address <= rva && rva < static_cast<UINT64>(s.virtual_address) + s.virtual_size) {
      *offset = static_cast<UINT32>(s.raw_pointer - h.te_adjust - s.virtual_address + rva);
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS read_debug_entries(const ImageInfo* info, UINT64 start, UINT64 size, bool te) {
  const UINT64 end = start + size;
  for (UINT64 at = start; at < end; at += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
    UINT8 entry[sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)];
    EFI_STATUS status = read_image(info, at, sizeof(entry), entry);
    if (EFI_ERROR(status)) return status;
    const efi::ByteView entry_view(entry, sizeof(entry));
    const UINT32 type = entry_view.u32_or_zero(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type));
    const UINT32 pointer = entry_view.u32_or_zero(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset));
    if (te) {
      if (type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW) return EFI_SUCCESS;
      continue;
    }
    if (type == EFI_IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS) {
      UINT8 word[4];
      status = read_image(info, pointer, sizeof(word), word);
      if (EFI_ERROR(status)) return status;
    }
    const UINT64 next = at + sizeof(entry);
    if (type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW && next < end && pointer == next) return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS read_debug_directory(const ImageInfo* info, const ImageHeaders& h) {
  const bool te = h.layout == ImageLayout::kTe;
  if (!te && h.directory_count <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return EFI_SUCCESS;
  UINT64 offset = 0;
  const EFI_STATUS status = find_debug_directory(info, h, h.debug.address, &offset);
  if (EFI_ERROR(status)) return status;
  if (offset == 0 || h.debug.size == 0) return EFI_SUCCESS;
  return read_debug_entries(info, offset, h.debug.size, te);
}

}  // namespace

EFI_STATUS bounded_read(const void* buffer, UINTN buffer_size, UINTN offset, UINTN* size, void* destination) {
  if (buffer == nullptr || size == nullptr || destination == nullptr) return EFI_INVALID_PARAMETER;
  if (offset >= buffer_size || *size > buffer_size - offset) return EFI_INVALID_PARAMETER;
  if (offset > k4GiB || *size > k4GiB - offset) return EFI_INVALID_PARAMETER;
  mem::copy(destination, static_cast<const UINT8*>(buffer) + offset, *size);
  return EFI_SUCCESS;
}

bool decode_pe_headers(efi::ByteView nt, UINT32 pe_header_offset, ImageHeaders* headers) {
  *headers = {};
  const UINT16 magic = nt.u16_or_zero(pe_offsets::kMagic);
  const bool pe32 = magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  if (!pe32 && magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) return false;
  const UINT32 directories = pe32 ? pe_offsets::kDataDirectory32 : pe_offsets::kDataDirectory64;
  if (!nt.fits(0, directories + sizeof(EFI_IMAGE_DATA_DIRECTORY) * EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES)) return false;
  // Every field read below lies inside the view (checked above).
  ImageHeaders& h = *headers;
  h.layout = pe32 ? ImageLayout::kPe32 : ImageLayout::kPe32Plus;
  h.pe_header_offset = pe_header_offset;
  h.machine = nt.u16_or_zero(pe_offsets::kMachine);
  h.subsystem = nt.u16_or_zero(pe_offsets::kSubsystem);
  h.link_time_base = pe32 ? nt.u32_or_zero(pe_offsets::kImageBase32) : nt.u64_or_zero(pe_offsets::kImageBase64);
  h.size_of_image = nt.u32_or_zero(pe_offsets::kSizeOfImage);
  h.size_of_headers = nt.u32_or_zero(pe_offsets::kSizeOfHeaders);
  h.optional_header_size = nt.u16_or_zero(pe_offsets::kSizeOfOptionalHeader);
  h.directory_count = nt.u32_or_zero(pe32 ? pe_offsets::kNumberOfRvaAndSizes32 : pe_offsets::kNumberOfRvaAndSizes64);
  h.directories_offset = directories;
  const UINT32 certificate = directories + 8 * EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  h.certificate_entry = static_cast<UINT64>(pe_header_offset) + certificate;
  if (h.directory_count > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY)
    h.certificate_table = {nt.u32_or_zero(certificate), nt.u32_or_zero(certificate + 4)};
  const UINT32 debug = directories + 8 * EFI_IMAGE_DIRECTORY_ENTRY_DEBUG;
  if (h.directory_count > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) h.debug = {nt.u32_or_zero(debug), nt.u32_or_zero(debug + 4)};
  h.section_table = static_cast<UINT64>(pe_header_offset) + pe_offsets::kOptionalHeader + h.optional_header_size;
  h.section_count = nt.u16_or_zero(pe_offsets::kNumberOfSections);
  return true;
}

EFI_STATUS validate_headers(ImageInfo* info, ImageHeaders* headers) {
  ImageHeaders h = {};
  const EFI_STATUS status = validate(info, &h);
  *headers = EFI_ERROR(status) ? ImageHeaders{} : h;
  return status;
}

EFI_STATUS validate_headers(ImageInfo* info) {
  ImageHeaders h;
  return validate_headers(info, &h);
}

EFI_STATUS image_information(ImageInfo* info) {
  ImageHeaders h = {};
  const EFI_STATUS status = validate(info, &h);
  if (EFI_ERROR(status)) return status;
  info->link_time_base = h.link_time_base;
  return read_debug_directory(info, h);
}

CertificateWalk::CertificateWalk(const UINT8* image, UINTN image_size, UINT32 offset, UINT32 size)
    : image_(image), image_size_(image_size), position_(offset), end_(static_cast<UINT64>(offset) + size) {}

bool CertificateWalk::next(const UINT8** data, UINTN* size) {
  while (!stopped_ && position_ < end_) {
    const UINT64 at = position_;
    const UINT64 remaining = end_ - at;
    UINT32 length = 0;
    UINT16 type = 0;
    if (remaining <= sizeof(WIN_CERTIFICATE) || !bytes::read_u32(image_, image_size_, at, &length) ||
        !bytes::read_u16(image_, image_size_, at + offsetof(WIN_CERTIFICATE, wCertificateType), &type) ||
        remaining < length) {
      stopped_ = true;
      return false;
    }
    const UINT8* block = nullptr;
    UINTN block_size = 0;
    if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      if (length <= sizeof(WIN_CERTIFICATE)) break;
      block = image_ + at + sizeof(WIN_CERTIFICATE);
      block_size = length - sizeof(WIN_CERTIFICATE);
    } else if (type == WIN_CERT_TYPE_EFI_GUID) {
      constexpr UINT32 head = offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData);
      EFI_GUID cert_type;
      if (length <= head || !bytes::read_guid(image_, image_size_, at + sizeof(WIN_CERTIFICATE), &cert_type)) break;
      if (guid_equal(cert_type, EFI_CERT_TYPE_PKCS7_GUID)) {
        block = image_ + at + head;
        block_size = length - head;
      }
    } else if (length < sizeof(WIN_CERTIFICATE)) {
      break;
    }
    const UINT64 next = at + ((static_cast<UINT64>(length) + 7) & ~7ull);
    if (next > k4GiB) stopped_ = true;
    position_ = next;
    if (block != nullptr) {
      if (!bytes::fits(image_size_, static_cast<UINTN>(block - image_), block_size)) {
        stopped_ = true;
        return false;
      }
      *data = block;
      *size = block_size;
      return true;
    }
  }
  if (position_ < end_) stopped_ = true;
  return false;
}

}  // namespace security::verify
