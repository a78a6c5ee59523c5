#include "tools/cli/version.h"

namespace tool {

std::string version_line(const std::string& program) {
  std::string line = program + " " + project_version();
  if (*git_description() != '\0') line += std::string(" (git ") + git_description() + ")";
  return line;
}

}  // namespace tool
