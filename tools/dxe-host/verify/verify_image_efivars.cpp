#include "tools/dxe-host/verify/verify_image_efivars.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/uefi/signature.h"
#include "tools/dxe-host/core/input_file.h"
#include "tools/dxe-host/verify/verify_image_files.h"

namespace dxe_host {

namespace {

constexpr size_t kMaxVariable = 64u << 20;

struct Wanted {
  const char16_t* name;
  const EFI_GUID* vendor;
  std::optional<sim::Variable> MachineVariables::*slot;
  bool signature_lists;
};

}  // namespace

std::optional<std::string> read_efivars(const std::string& folder, MachineVariables* out,
                                        std::vector<std::string>* warnings) {
  struct stat st = {};
  if (::stat(folder.c_str(), &st) != 0)
    return "--efivars " + folder + ": cannot be read (" + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return "--efivars " + folder + ": not a folder";
  const Wanted wanted[] = {
      {u"SecureBoot", &EFI_GLOBAL_VARIABLE, &MachineVariables::secure_boot, false},
      {u"AuditMode", &EFI_GLOBAL_VARIABLE, &MachineVariables::audit_mode, false},
      {u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, &MachineVariables::db, true},
      {u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, &MachineVariables::dbx, true},
      {u"dbt", &EFI_IMAGE_SECURITY_DATABASE_GUID, &MachineVariables::dbt, true},
  };
  for (const Wanted& w : wanted) {
    const std::string path = folder + "/" + sim::Variables::efivarfs_name(w.name, *w.vendor);
    struct stat file = {};
    if (::lstat(path.c_str(), &file) != 0 && errno == ENOENT) continue;
    std::vector<uint8_t> bytes;
    std::string why;
    const FileRead read = read_input_file(path, kMaxVariable, &bytes, &why);
    if (read == FileRead::kTooLarge) return path + ": larger than " + std::to_string(kMaxVariable) + " bytes";
    if (read != FileRead::kRead) return path + ": cannot be read" + (why.empty() ? "" : " (" + why + ")");
    if (bytes.size() < 4) return path + ": shorter than the 4 attribute bytes of an efivarfs file";
    sim::Variable v;
    v.attributes = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    v.data.assign(bytes.begin() + 4, bytes.end());
    if (w.signature_lists) {
      const std::string problem = signature_lists_problem(v.data.data(), v.data.size());
      if (!problem.empty())
        warnings->push_back(path + ": not well-formed signature lists (" + problem +
                            "); handed to the driver as it is");
    }
    out->*w.slot = std::move(v);
  }
  return std::nullopt;
}

}  // namespace dxe_host
