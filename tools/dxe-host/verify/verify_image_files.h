// The signature database files verify-image takes for --db, --dbx and --dbt, in
// each form they are met: raw EFI_SIGNATURE_LIST data (as efitools writes it), an
// efivarfs file (4-byte attributes, then the lists), or an authenticated variable
// update (EFI_VARIABLE_AUTHENTICATION_2 header, then the lists).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/regular_file.h"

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

// A whole regular file, read in one go; nullopt with *why when it cannot be
// read (a folder, FIFO, socket or device is refused with what it is).
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path, std::string* why = nullptr);

// "-" names standard input (read whole, whatever it is), here and in ImageBytes::open.
// An image's bytes: a regular file mapped copy-on-write (no copy, and the pages
// are shared by the worker processes). Only a regular file is an image here: a
// FIFO, socket or device is refused by its kind without waiting on it, and a
// file over the size limit by its size, before a byte of it is read. A file
// that shrinks while it is mapped reads as zeros past its new end instead of
// faulting; changed() then tells, and no verdict is given on such bytes.
class ImageBytes {
 public:
  // nullopt with *why ("cannot be read: a FIFO, not a regular file", "cannot be
  // read: 300000000 bytes, over the limit of 268435456 bytes", ...).
  static std::optional<ImageBytes> open(const std::string& path, std::string* why);

  uint8_t* data() { return from_input_ ? input_.data() : file_.data(); }
  size_t size() const { return from_input_ ? input_.size() : file_.size(); }
  bool empty() const { return size() == 0; }
  // True, with *why ("changed while it was judged (N bytes when opened, M
  // now)"), when the file is not what it was when opened.
  bool changed(std::string* why) const;

 private:
  sim::MappedFile file_;
  std::vector<uint8_t> input_;  // standard input's bytes, for "-"
  bool from_input_ = false;
};

// Reads and recognises a file; *why also covers a file that cannot be read.
std::optional<DatabaseFile> read_database_file(const std::string& path, std::string* why);

}  // namespace dxe_host
