// The Secure Boot road over a table of cases (signed, revoked, unsigned,
// dual-signed both ways, audit mode, Secure Boot off), each written as a
// scenario file into a work folder from the bundled Secure Boot material.
#pragma once

#include <string>
#include <vector>

namespace fault_sweep {

// Writes the cases' images and scenarios into `folder` (created); returns the
// scenario files, or throws std::runtime_error naming what could not be made.
std::vector<std::string> write_secure_boot_cases(const std::string& material, const std::string& folder);

}  // namespace fault_sweep
