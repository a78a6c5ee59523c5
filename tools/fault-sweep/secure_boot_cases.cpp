#include "tools/fault-sweep/secure_boot_cases.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fault_sweep {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error(path + ": cannot be written");
}

uint32_t get32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("image too short for its headers");
  // The top byte is widened first because uint8_t promotes to int, where 0x80 or more shifted by
  // 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Does no bounds check; dual_signed passes a position get32 has already read.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// File offset of the PE32+ security data directory entry (offset, size).
size_t security_directory(const Bytes& image) {
  // The value at 0x3C locates the PE signature, which takes 4 bytes before the 20-byte COFF
  // header. The PE32+ data directories start 112 bytes into the optional header and the security
  // entry is the fifth: 112 + 4 * 8 = 144.
  const size_t optional_header = get32(image, 0x3C) + 24;
  return optional_header + 144;
}

// `first` with the certificate table entries of `second` appended: two
// signatures over the same image (both made from one unsigned file).
Bytes dual_signed(const Bytes& first, const Bytes& second) {
  const size_t dir = security_directory(first);
  const uint32_t offset = get32(first, dir);
  const uint32_t size = get32(first, dir + 4);
  const size_t dir2 = security_directory(second);
  const uint32_t offset2 = get32(second, dir2);
  const uint32_t size2 = get32(second, dir2 + 4);
  // Appending extends the table only if it ends the file, as the directory describes one
  // contiguous range.
  if (offset == 0 || offset + size != first.size() || offset2 + static_cast<size_t>(size2) > second.size())
    throw std::runtime_error("a signed image whose certificate table is not at its end");
  Bytes out = first;
  while (out.size() % 8 != 0) out.push_back(0);
  out.insert(out.end(), second.begin() + offset2, second.begin() + offset2 + size2);
  // The size covers the padding too. A 1500-byte table at 4096 ends at 5596 and is padded to 5600;
  // 1200 more bytes end at 6800, so the size becomes 2704.
  put32(out, dir + 4, static_cast<uint32_t>(out.size() - offset));
  return out;
}

struct Case {
  const char* name;
  const char* image;
  const char* origin;
  int secure_boot;
  int audit_mode;
};

constexpr Case kCases[] = {
    {"signed", "signed.efi", "fixed", 1, 0},
    {"revoked", "revoked.efi", "fixed", 1, 0},
    {"unsigned", "unsigned.efi", "removable", 1, 0},
    {"dual-signed-accepted-first", "dual-accepted-first.efi", "fixed", 1, 0},
    {"dual-signed-revoked-first", "dual-revoked-first.efi", "fixed", 1, 0},
    {"audit-unsigned", "unsigned.efi", "removable", 1, 1},
    {"audit-revoked", "revoked.efi", "fixed", 1, 1},
    {"secure-boot-off-unsigned", "unsigned.efi", "removable", 0, 0},
};

std::string scenario_of(const Case& c, const std::string& material, const std::string& folder) {
  const std::string image = (c.image[0] == 'd' ? folder : material) + "/" + c.image;
  return std::string("{\n") + "  \"description\": \"Secure Boot case " + c.name + "\",\n" +
         "  \"platform\": {\n"
         "    \"secure_boot\": {\"db\": {\"file\": \"" +
         material + "/db.esl\"}, \"dbx\": {\"file\": \"" + material +
         "/dbx.esl\"},\n"
         "                    \"secure_boot\": " +
         std::to_string(c.secure_boot) + ", \"audit_mode\": " + std::to_string(c.audit_mode) +
         ", \"tpm12\": true}\n"
         "  },\n"
         "  \"steps\": [\n"
         "    {\"do\": \"start\", \"driver\": \"image-security-driver\"},\n"
         "    {\"do\": \"signal\", \"event\": \"end_of_dxe\"},\n"
         "    {\"do\": \"install_protocol\", \"guid\": \"VERIFICATION_TRIGGER_PROTOCOL\"},\n"
         "    {\"do\": \"secure_boot.measurement_service\"},\n"
         "    {\"do\": \"secure_boot.authenticate\", \"image\": {\"file\": \"" +
         image + "\"}, \"origin\": \"" + c.origin +
         "\"},\n"
         "    {\"do\": \"secure_boot.authenticate\", \"image\": {\"file\": \"" +
         image + "\"}, \"origin\": \"" + c.origin +
         "\"}\n"
         "  ]\n"
         "}\n";
}

}  // namespace

std::vector<std::string> write_secure_boot_cases(const std::string& material, const std::string& folder) {
  // An existing folder is reused and files of the same names are overwritten.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error(folder + ": cannot be made");
  const Bytes signed_image = read_file(material + "/signed.efi");
  const Bytes revoked = read_file(material + "/revoked.efi");
  const Bytes accepted_first = dual_signed(signed_image, revoked);
  const Bytes revoked_first = dual_signed(revoked, signed_image);
  write_file(folder + "/dual-accepted-first.efi", std::string(accepted_first.begin(), accepted_first.end()));
  write_file(folder + "/dual-revoked-first.efi", std::string(revoked_first.begin(), revoked_first.end()));
  std::vector<std::string> files;
  for (const Case& c : kCases) {
    const std::string file = folder + "/" + c.name + ".json";
    write_file(file, scenario_of(c, material, folder));
    files.push_back(file);
  }
  return files;
}

}  // namespace fault_sweep
