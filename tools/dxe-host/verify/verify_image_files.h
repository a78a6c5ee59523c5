// The signature database files verify-image takes for --db, --dbx and --dbt, in
// each form they are met: raw EFI_SIGNATURE_LIST data (as efitools writes it), an
// efivarfs file (4-byte attributes, then the lists), or an authenticated variable
// update (EFI_VARIABLE_AUTHENTICATION_2 header, then the lists).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dxe_host {

enum class DatabaseForm { SignatureLists, Efivarfs, AuthenticatedUpdate };

struct DatabaseFile {
  DatabaseForm form;
  std::vector<uint8_t> lists;  // the EFI_SIGNATURE_LIST data the variable holds
};

const char* form_name(DatabaseForm form);

// Why `data` is not a well-formed run of signature lists, or empty when it is.
// Every list must hold its header, its SignatureHeaderSize and a whole number of
// entries of at least the 16-byte owner, and the lists must fill the data exactly.
std::string signature_lists_problem(const uint8_t* data, size_t size);

// Recognises the form of a file's bytes; on failure *why says what each form
// found wrong.
std::optional<DatabaseFile> parse_database_file(const std::vector<uint8_t>& bytes, std::string* why);

// The signature lists an EFI_VARIABLE_AUTHENTICATION_2 update carries after its
// header; nullopt with *why when the bytes are no such update.
std::optional<std::vector<uint8_t>> authenticated_update_lists(const std::vector<uint8_t>& bytes, std::string* why);

// A whole file, read in one go; nullopt when it cannot be read (a folder included).
// "-" reads standard input, here and in ImageBytes::open.
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path);

// An image's bytes: a regular file mapped copy-on-write (no copy, and the pages
// are shared by the worker processes), anything else read whole.
class ImageBytes {
 public:
  // nullopt when the file cannot be read (a folder included).
  static std::optional<ImageBytes> open(const std::string& path);
  explicit ImageBytes(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {}
  ImageBytes(ImageBytes&& other) noexcept;
  ImageBytes& operator=(ImageBytes&& other) noexcept;
  ImageBytes(const ImageBytes&) = delete;
  ImageBytes& operator=(const ImageBytes&) = delete;
  ~ImageBytes();

  uint8_t* data() { return map_ != nullptr ? static_cast<uint8_t*>(map_) : owned_.data(); }
  size_t size() const { return map_ != nullptr ? mapped_size_ : owned_.size(); }
  bool empty() const { return size() == 0; }

 private:
  ImageBytes() = default;
  std::vector<uint8_t> owned_;
  void* map_ = nullptr;
  size_t mapped_size_ = 0;
};

// Reads and recognises a file; *why also covers a file that cannot be read.
std::optional<DatabaseFile> read_database_file(const std::string& path, std::string* why);

}  // namespace dxe_host
