// Where a tool finds what it ships with (the driver images, the firmware files,
// the scenarios). An installed tool looks beside itself, from the real path of
// its own executable: <prefix>/bin/dxe-host uses <prefix>/share/dxe-host/. A
// tool run from the build tree that built it uses that build's folders. Nothing
// else moves them (no environment variable); a command names another images
// folder only through its own --images option, and `--version` says which
// folders are in use.
#pragma once

#include <optional>
#include <string>

namespace tool {

struct DataFolders {
  std::string from;       // "installed" or "build tree"
  std::string images;     // the .efi images
  std::string scenarios;  // the bundled scenarios (default.json)
};

// nullopt with *why when the executable is neither installed with its data
// nor the build tree's own.
std::optional<DataFolders> data_folders(std::string* why);

// The same rule for a given executable path (the real path is taken first).
std::optional<DataFolders> data_folders_for(const std::string& executable, std::string* why);

}  // namespace tool
