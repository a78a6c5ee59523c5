#include "tests/verify/support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/fixture_cache.h"
#include "tests/shell.h"

namespace verify_test {

namespace fs = std::filesystem;

namespace {

// Taken from the running executable, so the result does not depend on the working directory.
std::string binary_dir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Ends the whole test process, so no test goes on with a missing or half-made fixture.
void fail(const std::string& what) {
  std::fprintf(stderr, "verification fixtures: %s\n", what.c_str());
  std::abort();
}

std::string generate() {
  const std::string dir = binary_dir() + "/verify-fixtures";
  const std::string source = std::string(DXE_SOURCE_DIR) + "/tests/verify/fixtures/";
  const std::string error = fixture_cache::ensure(dir, {source + "make-fixtures.sh", source + "image.c"},
                                                  "exec sh '" + source + "make-fixtures.sh' \"$1\"\n");
  if (!error.empty()) fail(error);
  return dir;
}

// A word becomes a full path only if it has a dot, does not start with a dash and names an
// existing fixture: "signer.crt" is expanded, "-h" and "sha256" stay. Words are split at white
// space, so no single option value can contain a space.
std::string complete(const std::string& options) {
  std::istringstream in(options);
  std::string word, out;
  while (in >> word) {
    if (word.find('.') != std::string::npos && word[0] != '-' && fs::exists(fixture(word))) word = fixture(word);
    out += word + " ";
  }
  return out;
}

}  // namespace

const std::string& fixtures() {
  // A function-local static, so generation runs once per process, at the first request for a
  // fixture.
  static const std::string dir = generate();
  return dir;
}

std::string fixture(const std::string& name) { return fixtures() + "/" + name; }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// This process's scratch folder, removed at exit.
const std::string& scratch_dir() {
  // Kept alive past static destruction for the exit handler.
  static const std::string* dir = [] {
    // mkdtemp overwrites the XXXXXX in place, so it needs this writable string, which then holds
    // the real folder name.
    auto* pattern = new std::string((fs::temp_directory_path() / "verify-test-XXXXXX").string());
    if (::mkdtemp(pattern->data()) == nullptr) fail("cannot make a scratch folder");
    std::atexit([] {
      // The error code overload keeps a failed removal from throwing inside the exit handler.
      std::error_code ignored;
      fs::remove_all(*dir, ignored);
    });
    return pattern;
  }();
  return *dir;
}

}  // namespace

// Only makes up a name, such as "0.efi" and then "1.esl"; the file is not created. The counter
// separates files within a process and the folder separates processes.
std::string scratch(const std::string& suffix) {
  static std::atomic<unsigned> serial{0};
  return scratch_dir() + "/" + std::to_string(serial++) + suffix;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  const int rc = test_shell::command(command, &out);
  if (status != nullptr) *status = rc;
  return out;
}

Bytes sign(const Bytes& image, const std::string& options) {
  const std::string in = scratch(".efi");
  const std::string out = scratch(".efi");
  write_file(in, image);
  int status = 0;
  run("osslsigncode sign " + complete(options) + " -in " + in + " -out " + out, &status);
  if (status != 0) fail("osslsigncode sign " + options);
  return read_file(out);
}

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

namespace {

std::string value_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return {};
  // The search starts behind the label because labels contain hex letters themselves, like the "a"
  // in "hash:".
  size_t start = text.find_first_of("0123456789abcdefABCDEF", at + label.size());
  size_t end = text.find_first_not_of("0123456789abcdefABCDEF", start);
  return text.substr(start, end - start);
}

}  // namespace

// The tool's exit status is not looked at, since only the printed digest matters here. If the
// label is missing, the result is empty.
Bytes osslsigncode_digest(const Bytes& signed_image) {
  const std::string in = scratch(".efi");
  write_file(in, signed_image);
  const std::string text = run("osslsigncode verify -in " + in + " -CAfile " + fixture("ca.crt"));
  return from_hex(value_after(text, "Current message digest    :"));
}

Bytes efitools_hash(const Bytes& image, int* status) {
  const std::string in = scratch(".efi");
  const std::string out = scratch(".esl");
  write_file(in, image);
  run("hash-to-efi-sig-list " + in + " " + out, status);
  const Bytes list = read_file(out);
  // One list with one hash: a 28-byte list header and a 16-byte owner GUID make 44, followed by
  // the 32 bytes of SHA-256.
  if (list.size() != 44 + 32) fail("unexpected hash-to-efi-sig-list output");
  return Bytes(list.begin() + 44, list.end());
}

Bytes pesign_hash(const Bytes& image) {
  const std::string in = scratch(".efi");
  write_file(in, image);
  return from_hex(value_after(run("pesign -h -i " + in), "hash:"));
}

Bytes cert_list(const std::string& certificate) {
  const std::string out = scratch(".esl");
  int status = 0;
  run("cert-to-efi-sig-list " + fixture(certificate) + " " + out, &status);
  if (status != 0) fail("cert-to-efi-sig-list " + certificate);
  return read_file(out);
}

uint32_t pe_offset(const Bytes& image) { return u32(image, 60); }

size_t section_header(const Bytes& image, unsigned index) {
  const uint32_t pe = pe_offset(image);
  // The signature and file header take 24 bytes, then comes the optional header, whose size is
  // stored at PE + 20. With the PE header at 64 and an optional header of 240, section 1 is at 64
  // + 24 + 240 + 40 = 368.
  return pe + 24 + u16(image, pe + 20) + 40 * index;
}

Bytes first_signature(const Bytes& signed_image) {
  const uint32_t pe = pe_offset(signed_image);
  const bool pe32 = u16(signed_image, pe + 24) == 0x10B;
  // Directory 4 is the certificate table: 96 + 4 * 8 = 128 for PE32 and 112 + 4 * 8 = 144 for
  // PE32+. Unlike other directories it holds a file offset, not an RVA.
  const size_t entry = pe + 24 + (pe32 ? 128 : 144);
  const uint32_t offset = u32(signed_image, entry);
  const uint32_t length = u32(signed_image, offset);
  // The stored length includes the 8-byte WIN_CERTIFICATE header, so the data ends at offset +
  // length.
  return Bytes(signed_image.begin() + offset + 8, signed_image.begin() + offset + length);
}

Bench::Bench() {
  security::verify::state = {};
  platform::firmware = {nullptr, p.system_table(), p.boot_services(), p.runtime_services(), nullptr};
  security::verify::state.setup.service = service.interface();
}

// Runs before the members are destroyed, so the globals never point at a dead platform or service.
Bench::~Bench() {
  security::verify::state = {};
  platform::firmware = {};
}

void Bench::load(const Bytes& bytes) {
  image = bytes;
  service.forget_owned();
  service.own(image.data(), image.size());
  auto& c = security::verify::state.context;
  c.image = image.data();
  c.image_size = image.size();
  // The headers decoded as header validation leaves them (without validating).
  const uint32_t offset = image.size() >= 64 && u16(image, 0) == 0x5A4D ? pe_offset(image) : 0;
  (void)security::verify::decode_pe_headers(
      efi::ByteView(image.data(), image.size()).window(offset, security::verify::kNtHeadersSize), offset, &c.headers);
  c.digest_algorithm = security::verify::kDigestNone;
}

}  // namespace verify_test

namespace verify_test {

Bytes make_pe(const PeSpec& s) {
  const uint32_t pe = s.dos ? 0x40 : 0;
  const uint32_t fixed = s.pe32 ? 96 : 112;
  const uint32_t optional_size =
      static_cast<uint32_t>(static_cast<int32_t>(fixed + 8 * s.directories) + s.optional_size_delta);
  const size_t table = pe + 24 + (optional_size & 0xFFFF);
  size_t size = std::max<size_t>({s.size_of_headers, table + 40 * s.sections.size(), pe + 264});
  for (const PeSection& sec : s.sections) size = std::max<size_t>(size, size_t{sec.raw_pointer} + sec.raw_size);
  if (s.file_size != 0) size = s.file_size;
  Bytes b(std::max<size_t>(size, table + 40 * s.sections.size()), 0);
  for (size_t i = 0; i < b.size(); ++i)
    if (i >= s.size_of_headers) b[i] = static_cast<uint8_t>(i * 7);
  if (s.dos) {
    put16(b, 0, 0x5A4D);
    put32(b, 60, pe);
  }
  put32(b, pe, 0x00004550);
  put16(b, pe + 4, s.machine);
  put16(b, pe + 6, static_cast<uint16_t>(s.sections.size()));
  put16(b, pe + 20, static_cast<uint16_t>(optional_size));
  const size_t opt = pe + 24;
  put16(b, opt, s.pe32 ? 0x10B : 0x20B);
  if (s.pe32) {
    put32(b, opt + 28, static_cast<uint32_t>(s.image_base));
  } else {
    put32(b, opt + 24, static_cast<uint32_t>(s.image_base));
    put32(b, opt + 28, static_cast<uint32_t>(s.image_base >> 32));
  }
  put32(b, opt + 56, s.size_of_image);
  put32(b, opt + 60, s.size_of_headers);
  put16(b, opt + 68, s.subsystem);
  put32(b, opt + (s.pe32 ? 92 : 108), s.directories);
  const size_t dirs = opt + fixed;
  if (s.directories > 4) {
    put32(b, dirs + 32, s.cert_offset);
    put32(b, dirs + 36, s.cert_size);
  }
  if (s.directories > 6) {
    put32(b, dirs + 48, s.debug_rva);
    put32(b, dirs + 52, s.debug_size);
  }
  for (size_t i = 0; i < s.sections.size(); ++i) {
    const size_t h = table + 40 * i;
    b[h] = '.';
    b[h + 1] = static_cast<uint8_t>('a' + i);
    put32(b, h + 8, s.sections[i].virtual_size);
    put32(b, h + 12, s.sections[i].virtual_address);
    put32(b, h + 16, s.sections[i].raw_size);
    put32(b, h + 20, s.sections[i].raw_pointer);
  }
  return b;
}

// Works with and without an MZ header, the two layouts make_pe can produce.
size_t directory_entry(const Bytes& image, unsigned index) {
  const uint32_t pe = u16(image, 0) == 0x5A4D ? pe_offset(image) : 0;
  return pe + 24 + (u16(image, pe + 24) == 0x10B ? 96 : 112) + 8 * index;
}

}  // namespace verify_test

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>

namespace verify_test {

const Bytes& signed_image(const std::string& options) {
  // Map nodes do not move on later inserts, so references handed out earlier stay valid. The key
  // is the exact option text.
  static std::map<std::string, Bytes> cache;
  auto found = cache.find(options);
  if (found == cache.end()) {
    Bytes image = read_file(fixture("image.efi"));
    image.resize(image.size() + 24, 0x11);  // trailing data, so every range kind is present
    found = cache.emplace(options, sign(image, options)).first;
  }
  return found->second;
}

Bytes signature_list(const EFI_GUID& type, const std::vector<Bytes>& entries, uint32_t header_size) {
  // The size of the first entry is declared for the whole list, so entries must have equal
  // lengths. Two 32-byte hashes give an entry size of 48 and a list size of 28 + 96 = 124.
  const uint32_t entry_size = entries.empty() ? 16 : static_cast<uint32_t>(16 + entries[0].size());
  Bytes b(28 + header_size, 0);
  std::memcpy(b.data(), &type, 16);
  put32(b, 16, static_cast<uint32_t>(28 + header_size + entry_size * entries.size()));
  put32(b, 20, header_size);
  put32(b, 24, entry_size);
  for (const Bytes& e : entries) {
    const Bytes owner = {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    b.insert(b.end(), owner.begin(), owner.end());
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

Bytes efi_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  Bytes t(16, 0);
  put16(t, 0, year);
  t[2] = month;
  t[3] = day;
  t[4] = hour;
  t[5] = minute;
  t[6] = second;
  return t;
}

Bytes tbs_digest(const std::string& certificate, size_t digest_size) {
  const Bytes der = read_file(fixture(certificate));
  // d2i_X509 advances the pointer it is given, hence a copy.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  unsigned char* tbs = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which is why it is released with
  // OPENSSL_free below.
  const int n = i2d_re_X509_tbs(cert, &tbs);
  const EVP_MD* md = digest_size == 32 ? EVP_sha256() : digest_size == 48 ? EVP_sha384() : EVP_sha512();
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(tbs, static_cast<size_t>(n), out.data(), &len, md, nullptr);
  out.resize(len);
  OPENSSL_free(tbs);
  X509_free(cert);
  return out;
}

}  // namespace verify_test
