// Shared set-up of the verification tests: the generated PKI and driver image,
// the outside tools, small PE editing helpers, and a bench that points the
// verification context at an image with the OpenSSL signature service installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/uefi/base.h"
#include "security/verify/state.h"
#include "sim/bytes.h"
#include "sim/crypto/signature_service.h"
#include "sim/platform.h"

namespace verify_test {

using Bytes = std::vector<uint8_t>;

// The folder made by tests/verify/fixtures/make-fixtures.sh, generated once and
// shared by every test process (cached next to the test binary, under a lock).
const std::string& fixtures();
std::string fixture(const std::string& name);  // fixtures() + "/" + name

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
// A fresh scratch file path for this process.
std::string scratch(const std::string& suffix);
// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status = nullptr);

// osslsigncode sign with these options (e.g. "-certs signer.crt -key signer.key
// -h sha256"; bare fixture names are completed with the fixture folder).
Bytes sign(const Bytes& image, const std::string& options);
// osslsigncode verify's "Current message digest" of the primary signature.
Bytes osslsigncode_digest(const Bytes& signed_image);
// efitools hash-to-efi-sig-list: the SHA-256 hash in the list it writes.
Bytes efitools_hash(const Bytes& image, int* status = nullptr);
// pesign -h: its SHA-256 hash of the image.
Bytes pesign_hash(const Bytes& image);
// efitools cert-to-efi-sig-list of a fixture certificate.
Bytes cert_list(const std::string& certificate);

// PE editing on file bytes.
uint32_t pe_offset(const Bytes& image);
using sim::put16;
using sim::put32;
using sim::u16;
using sim::u32;
size_t section_header(const Bytes& image, unsigned index);  // file offset of section header `index`
// The certificate table's first WIN_CERTIFICATE data (the PKCS#7 block).
Bytes first_signature(const Bytes& signed_image);

Bytes from_hex(const std::string& hex);

// A platform with the OpenSSL signature service, the firmware tables cached as
// the start-up would, and the verification state reset.
struct Bench {
  Bench();
  ~Bench();
  // Points the context at the image (as the handler does) and lets the service read it.
  void load(const Bytes& image);
  sim::Platform p;
  sim::crypto::SignatureService service{p};
  Bytes image;
};

}  // namespace verify_test

namespace verify_test {

// Crafted PE32/PE32+ headers for the header and range tables.
struct PeSection {
  uint32_t virtual_address, virtual_size, raw_pointer, raw_size;
};
struct PeSpec {
  bool dos = true;  // an MZ header with e_lfanew 0x40; else the PE header at 0
  bool pe32 = false;
  uint16_t machine = 0x8664;
  uint16_t subsystem = 11;
  uint32_t directories = 16;
  int32_t optional_size_delta = 0;  // added to the consistent SizeOfOptionalHeader
  uint64_t image_base = 0x140000000ull;
  uint32_t size_of_headers = 0x400;
  uint32_t size_of_image = 0x10000;
  std::vector<PeSection> sections = {{0x1000, 0x200, 0x400, 0x200}, {0x2000, 0x300, 0x600, 0x400}};
  uint32_t cert_offset = 0, cert_size = 0;
  uint32_t debug_rva = 0, debug_size = 0;
  size_t file_size = 0;  // 0: up to the end of the last raw data
};
Bytes make_pe(const PeSpec& spec);
// Offset of data directory `index` in an image made by make_pe.
size_t directory_entry(const Bytes& image, unsigned index);

}  // namespace verify_test

namespace verify_test {

// The fixture image signed by osslsigncode with these options, cached per process.
const Bytes& signed_image(const std::string& options);
// Common signings.
inline const char* kSha256 = "-certs signer.crt -key signer.key -h sha256";
inline const char* kStamped =
    "-certs signer.crt -key signer.key -h sha256 -TSA-certs tsa-chain.crt -TSA-key tsa.key -TSA-time 1577836800";
// EFI_SIGNATURE_LIST bytes: one list of `type` with entries of owner + data.
Bytes signature_list(const EFI_GUID& type, const std::vector<Bytes>& entries, uint32_t header_size = 0);
// An EFI_TIME's first seven fields.
Bytes efi_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0);
// SHA-256/384/512 of a fixture certificate's to-be-signed part (OpenSSL's own encoder).
Bytes tbs_digest(const std::string& certificate, size_t digest_size);

}  // namespace verify_test
