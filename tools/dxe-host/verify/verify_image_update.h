// Pending database updates for verify-image: the file of one `--apply-update
// VAR=FILE` (raw signature lists or an EFI_VARIABLE_AUTHENTICATION_2 update),
// applied to a variable's data the way firmware applies an append-write to an
// image security database, and the digest lookups the tool needs to say why
// an image was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uefi/base.h"

namespace dxe_host {

struct Update {
  std::string variable;  // "db", "dbx" or "dbt"
  std::string path;
  bool authenticated = false;  // an EFI_VARIABLE_AUTHENTICATION_2 update (its signature is not checked)
  std::vector<uint8_t> lists;  // the signature lists it carries
};

// "VAR=FILE" read and recognised; nullopt with *why naming the file and what is
// wrong (an unknown variable, an unreadable file, a file of neither form).
std::optional<Update> read_update(const std::string& argument, std::string* why);

struct AppendCounts {
  size_t lists = 0;    // lists appended (with their new entries only)
  size_t entries = 0;  // entries appended
  size_t present = 0;  // entries left out because the variable already holds them
};

// `base` with the lists of `lists` appended: an EFI_SIGNATURE_DATA the data
// already holds in a list of the same SignatureType and SignatureSize (owner and
// data bytes alike) is not appended again, and a list left with no entry is
// dropped. `lists` must be well-formed; `base` may be anything (the walk over it
// stops at the first list that does not fit, and everything is kept).
std::vector<uint8_t> append_signature_lists(const std::vector<uint8_t>& base, const std::vector<uint8_t>& lists,
                                            AppendCounts* counts);

// Whether `data` holds `digest` in a list of `type` whose SignatureSize is the
// digest's size plus the owner, as the driver's digest lookup matches it.
bool lists_hold_digest(const std::vector<uint8_t>& data, const EFI_GUID& type, const std::vector<uint8_t>& digest);

}  // namespace dxe_host
