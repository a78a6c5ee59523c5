#include "tools/ffs-writer/ffs_format.h"

#include "sim/bytes.h"
#include "sim/dxe/dispatcher.h"
#include "sim/text.h"
#include "sim/volume_writer.h"

namespace ffs_writer {
namespace {

void append_ucs2(Bytes& out, const std::string& text) {
  for (char16_t c : sim::ucs2_from_utf8_lossy(text)) sim::append_u16(out, c);
  sim::append_u16(out, 0);
}

}  // namespace

Bytes section(EFI_SECTION_TYPE type, const Bytes& data) { return sim::ffs_section(type, data); }

Bytes user_interface(const std::string& name) {
  Bytes out;
  append_ucs2(out, name);
  return out;
}

Bytes version(uint16_t build_number, const std::string& text) {
  Bytes out;
  sim::append_u16(out, build_number);
  append_ucs2(out, text);
  return out;
}

Bytes file(const EFI_GUID& name, EFI_FV_FILETYPE type, const std::vector<Bytes>& sections) {
  return sim::ffs_file(name, type, sections);
}

Bytes apriori_file(const std::vector<EFI_GUID>& names) {
  Bytes list;
  for (const EFI_GUID& n : names) sim::append_guid(list, n);
  return file(sim::kDxeAprioriFile, EFI_FV_FILETYPE_FREEFORM, {section(EFI_SECTION_RAW, list)});
}

Bytes volume(const EFI_GUID& name, const std::vector<Bytes>& files, uint32_t block_size) {
  return sim::volume_image(name, files, block_size);
}

}  // namespace ffs_writer
