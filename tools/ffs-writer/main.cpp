// ffs-writer: the drivers as firmware files and a volume.
//
//   ffs-writer drivers EFI_DIR OUT_DIR
//       writes OUT_DIR/ffs/<driver>.ffs and <driver>.depex for each driver image
//       EFI_DIR/<driver>.efi, OUT_DIR/ffs/apriori.ffs (the DXE a-priori file naming
//       image-security-driver), and OUT_DIR/fv/drivers.fv holding the a-priori
//       file and the three driver files
//   ffs-writer volume OUT.fv GUID FILE.ffs...
//       writes a volume named GUID holding the given FFS files, in order; each
//       input must be one whole FFS file and no two may share a name
//
// Exit 0 when everything was written, 2 on bad arguments or unreadable input.
// The command line (help, --version, the man page and bash completion) is
// defined once, in command_line().
#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "sim/input_file.h"
#include "sim/text.h"
#include "sim/volume_image.h"
#include "tools/cli/command_line.h"
#include "tools/cli/docs.h"
#include "tools/cli/version.h"
#include "tools/ffs-writer/deliverables.h"
#include "tools/ffs-writer/ffs_format.h"

namespace {

constexpr size_t kMaxInput = 16u << 20;  // an FFS file's size field has 24 bits

// Only a regular file, bounded: a FIFO or a device named as input is refused,
// and nothing blocks on it.
bool read_file(const std::string& path, ffs_writer::Bytes* out) {
  return sim::read_input_file(path, kMaxInput, out) == sim::FileRead::kRead;
}

bool write_file(const std::string& path, const ffs_writer::Bytes& bytes) {
  // Written beside the target, then renamed, so a reader never sees half a file.
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool fail(const std::string& what) {
  std::fprintf(stderr, "ffs-writer: %s\n", what.c_str());
  return false;
}

bool write_drivers(const std::string& efi_dir, const std::string& out_dir) {
  const std::string ffs_dir = out_dir + "/ffs";
  const std::string fv_dir = out_dir + "/fv";
  mkdir(ffs_dir.c_str(), 0755);
  mkdir(fv_dir.c_str(), 0755);
  // The a-priori file first, so the security driver starts before the others.
  const ffs_writer::Bytes apriori = ffs_writer::apriori_file(ffs_writer::apriori());
  if (!write_file(ffs_dir + "/apriori.ffs", apriori)) return fail(ffs_dir + "/apriori.ffs: cannot be written");
  std::vector<ffs_writer::Bytes> files = {apriori};
  for (const ffs_writer::Deliverable& d : ffs_writer::deliverables()) {
    ffs_writer::Bytes image;
    const std::string efi = efi_dir + "/" + d.name + ".efi";
    if (!read_file(efi, &image)) return fail(efi + ": cannot be read");
    const ffs_writer::Bytes depex = d.dependency();
    const ffs_writer::Bytes file = ffs_writer::file(
        d.file_name, EFI_FV_FILETYPE_DRIVER,
        {ffs_writer::section(EFI_SECTION_DXE_DEPEX, depex), ffs_writer::section(EFI_SECTION_PE32, image),
         ffs_writer::section(EFI_SECTION_USER_INTERFACE, ffs_writer::user_interface(d.name)),
         ffs_writer::section(EFI_SECTION_VERSION,
                             ffs_writer::version(ffs_writer::kBuildNumber, ffs_writer::kVersionText))});
    if (file.empty()) return fail(efi + ": too large for a firmware file");
    const std::string base = ffs_dir + "/" + d.name;
    if (!write_file(base + ".ffs", file) || !write_file(base + ".depex", depex))
      return fail(base + ".ffs: cannot be written");
    files.push_back(file);
  }
  if (!write_file(fv_dir + "/drivers.fv", ffs_writer::volume(ffs_writer::kDriversVolume, files)))
    return fail(fv_dir + "/drivers.fv: cannot be written");
  return true;
}

bool write_volume(const std::string& out, const std::string& name, const std::vector<std::string>& inputs) {
  const std::optional<EFI_GUID> guid = sim::guid_from_string(name);
  if (!guid) return fail("\"" + name + "\" is not a GUID");
  // Each input must be one whole FFS file, named once: a volume, a text file or
  // the same file twice would give a volume no DXE core could use.
  std::vector<ffs_writer::Bytes> files;
  std::vector<std::pair<EFI_GUID, std::string>> names;
  for (const std::string& path : inputs) {
    ffs_writer::Bytes bytes;
    if (!read_file(path, &bytes)) return fail(path + ": cannot be read");
    sim::FvFile file;
    std::string why;
    if (!sim::parse_ffs_file(bytes, &file, &why)) return fail(path + ": " + why);
    for (const auto& [earlier, earlier_path] : names)
      if (guid_equal(earlier, file.name))
        return fail(path + ": a second file named " + sim::guid_to_string(file.name) + " (the first is " +
                    earlier_path + ")");
    names.emplace_back(file.name, path);
    files.push_back(std::move(bytes));
  }
  if (!write_file(out, ffs_writer::volume(*guid, files))) return fail(out + ": cannot be written");
  return true;
}

struct Arguments {
  std::string efi_dir, out_dir;  // drivers
  std::string out, name;         // volume
  std::vector<std::string> inputs;
};

void command_line(CLI::App& app, Arguments& a) {
  tool::prepare(app, tool::version_line("ffs-writer"));
  CLI::App* drivers = app.add_subcommand("drivers", "writes the drivers' firmware files and their volume");
  tool::describe(
      *drivers,
      {"Writes OUT_DIR/ffs/<driver>.ffs (an EFI_FV_FILETYPE_DRIVER file: DXE_DEPEX, PE32, USER_INTERFACE and "
       "VERSION sections) and OUT_DIR/ffs/<driver>.depex for each driver image EFI_DIR/<driver>.efi, "
       "OUT_DIR/ffs/apriori.ffs (the DXE a-priori file naming image-security-driver), and OUT_DIR/fv/drivers.fv "
       "holding the a-priori file and the three driver files in order. The output is the same, byte for byte, on every run."});
  drivers->add_option("EFI_DIR", a.efi_dir, "the folder holding the driver images")->type_name("DIR")->required();
  drivers->add_option("OUT_DIR", a.out_dir, "where ffs/ and fv/ are written")->type_name("DIR")->required();
  CLI::App* volume = app.add_subcommand("volume", "writes a firmware volume holding the given firmware files");
  tool::describe(
      *volume,
      {"Writes an FFS2 volume named GUID to OUT.fv: a block map of 4 KB blocks, a header checksum, each FILE.ffs in "
       "the order given and 8-byte aligned, the free space erased to 0xFF. Each input must be one whole firmware "
       "file, and no two may share a name."});
  volume->add_option("OUT.fv", a.out, "the volume file to write")->type_name("FILE")->required();
  volume->add_option("GUID", a.name, "the volume's name, as 8-4-4-4-12 hexadecimal digits")
      ->type_name("GUID")
      ->required();
  volume->add_option("FILE.ffs", a.inputs, "the firmware files, in order")->type_name("FILE")->required();
}

tool::ManPage man_page() {
  tool::ManPage page;
  page.summary = "write the DXE drivers as firmware files and firmware volumes";
  page.description = {
      "ffs-writer writes the driver images as firmware files with their dependency expressions, and firmware "
      "volumes holding such files, ready for a platform's DXE volume. dxe-host boots a volume through its DXE "
      "dispatcher (the scenario section firmware_volumes)."};
  page.sections = {{"EXIT STATUS",
                    {"0: everything was written; 2: a bad argument, or input that cannot be read, "
                     "is no whole firmware file or does not fit one."},
                    {}},
                   {"SEE ALSO", {"dxe-host(1)"}, {}}};
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the DXE drivers as firmware files and firmware volumes.", "ffs-writer"};
  Arguments a;
  command_line(app, a);
  if (std::optional<int> done = tool::parse(app, argc, argv)) return *done;
  const std::string generate = tool::generate_request(app);
  if (!generate.empty()) {
    const std::string text =
        generate == "man" ? tool::man_page(app, man_page(), tool::version_line("ffs-writer"), tool::source_date())
                          : tool::bash_completion(app, {});
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (tool::chosen_command(app)->get_name() == "drivers") return write_drivers(a.efi_dir, a.out_dir) ? 0 : 2;
  return write_volume(a.out, a.name, a.inputs) ? 0 : 2;
}
