// The Secure Boot variables of a machine, read from a folder in efivarfs form
// (Name-guid files of 4 attribute bytes, then the data), as the Linux efivarfs
// mount and `dxe-host boot --dump-variables` write them. Only "SecureBoot",
// "AuditMode", "db", "dbx" and "dbt" are read; a missing file is a variable the
// platform does not have.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/variables.h"

namespace dxe_host {

struct MachineVariables {
  std::optional<sim::Variable> secure_boot, audit_mode, db, dbx, dbt;
};

// Fills *out from `folder`; nullopt on success, else the file and what is wrong.
// A database whose data is not well-formed signature lists is kept as it is (the
// firmware holds and decides on such bytes), with a warning in *warnings that
// names the offset and the problem.
std::optional<std::string> read_efivars(const std::string& folder, MachineVariables* out,
                                        std::vector<std::string>* warnings);

}  // namespace dxe_host
