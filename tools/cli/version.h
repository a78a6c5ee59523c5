// The tools' version, captured by the build (cmake/version.cmake).
#pragma once

#include <string>

namespace tool {

const char* project_version();  // "1.0", from CMake's project()
const char* git_description();  // `git describe --always --dirty`, or "" outside a checkout
const char* source_date();      // the last commit's date (YYYY-MM-DD), or ""

// "dxe-host 1.0 (git cb329ba-dirty)", or "dxe-host 1.0" outside a checkout.
std::string version_line(const std::string& program);

}  // namespace tool
