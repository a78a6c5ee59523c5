#include "tools/cli/data_folders.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace tool {
namespace {

// From the build (tools/cli/CMakeLists.txt).
constexpr const char* kDataFromBin = DXE_DATA_FROM_BIN;  // "../share/dxe-host"
constexpr const char* kBuildTree = DXE_BUILD_TREE;
constexpr const char* kBuildImages = DXE_BUILD_EFI_DIR;
constexpr const char* kBuildScenarios = DXE_BUILD_SCENARIOS_DIR;

std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool is_folder(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

std::optional<DataFolders> data_folders_for(const std::string& executable, std::string* why) {
  const std::optional<std::string> exe = real_path(executable);
  if (!exe) {
    *why = "cannot resolve the tool's own path " + executable;
    return std::nullopt;
  }
  const std::string bin = exe->substr(0, exe->rfind('/'));
  // Installed: the data folder beside bin/, found first so that a copy installed
  // into a folder below the build tree still uses its own files.
  const std::string data = bin + "/" + kDataFromBin;
  if (is_folder(data + "/efi")) {
    const std::string root = real_path(data).value_or(data);
    return DataFolders{"installed", root + "/efi", root + "/scenarios"};
  }
  const std::optional<std::string> tree = real_path(kBuildTree);
  if (tree && inside(*exe, *tree)) return DataFolders{"build tree", kBuildImages, kBuildScenarios};
  *why = "cannot find the driver images: " + data + "/efi does not exist beside " + *exe +
         ", and this is not the tool of the build tree " + kBuildTree;
  return std::nullopt;
}

std::optional<DataFolders> data_folders(std::string* why) { return data_folders_for("/proc/self/exe", why); }

}  // namespace tool
