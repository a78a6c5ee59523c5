// Firmware volume image files on the platform:
//
//   "firmware_volumes": [{"built": "fv/drivers.fv"}, "my.fv", {"file": "other.fv", "base": "0xF8000000"}]
//
// A "built" file is one the build writes beside the images folder (build/fv/ in
// the tree, share/dxe-host/fv/ when installed): it is taken from the folder that
// holds the images folder in use, so a scenario names the shipped volume wherever
// the tool and its files are.
// Each file is read and checked whole when the scenario loads (a bad header or
// file checksum, a truncated or overlapping file stops the scenario with the
// reason), then installed in order with the Firmware Volume2 protocol (ReadFile,
// ReadSection), the block protocol and a device path, its image mapped at its
// address in the simulated flash (the next free one unless "base" is given).
#include "sim/volume_image.h"
#include "tools/dxe-host/core/input_file.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

constexpr size_t kVolumeFileLimit = 256u << 20;

struct VolumeSetting {
  sim::VolumeImage volume;
  uint64_t base = 0;
};

// Reads and checks one volume image; a complaint names the entry's place.
sim::VolumeImage read_volume(const json::Value& entry, const std::string& what, const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  switch (read_input_file(path, kVolumeFileLimit, &bytes, &why)) {
    case FileRead::kRead: break;
    case FileRead::kCannotRead: throw InputError(entry.place(), what + ": \"" + path + "\" cannot be read: " + why);
    case FileRead::kTooLarge:
      throw InputError(entry.place(), what + ": \"" + path + "\" is larger than a volume image may be (256 MiB)");
  }
  sim::VolumeImage volume;
  if (!sim::parse_volume_image(bytes, &volume, &why))
    throw InputError(entry.place(), what + ": \"" + path + "\" is refused: " + why);
  return volume;
}

// The folder holding the images folder ("build/" for "build/efi").
std::string built_folder(const Args& args) {
  std::string images = args.options().images_dir;
  while (images.size() > 1 && images.back() == '/') images.pop_back();
  const size_t slash = images.rfind('/');
  return slash == std::string::npos ? std::string() : images.substr(0, slash + 1);
}

// Each entry is a file name, or {"file": ..., "base": n}, or {"built": ..., "base": n}.
PlatformAction prepare_firmware_volumes(const Args& platform) {
  std::vector<VolumeSetting> volumes;
  const auto& items = platform.array("firmware_volumes");
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string what = platform.what() + ": \"firmware_volumes\"[" + std::to_string(i) + "]";
    VolumeSetting s;
    if (items[i].is(json::Type::kString)) {
      const std::string& name = items[i].text();
      if (name.empty()) throw InputError(items[i].place(), what + " is an empty path");
      s.volume = read_volume(items[i], what, name[0] == '/' ? name : platform.base_folder() + name);
    } else {
      const Args entry(items[i], what, platform.base_folder(), &platform.options());
      entry.only({"file", "built", "base"});
      if (entry.has("file") == entry.has("built")) entry.fail("needs \"file\" or \"built\", one of them");
      if (entry.has("built")) {
        const std::string name = entry.string("built");
        if (name.empty() || name[0] == '/') entry.fail_at("built", "must be a path below the build's folder");
        s.volume = read_volume(items[i], what, built_folder(platform) + name);
      } else {
        s.volume = read_volume(items[i], what, entry.path("file"));
      }
      s.base = entry.u64_or("base", 0);
      entry.done();
      if (s.base % 8 != 0) entry.fail_at("base", "must be 8-byte aligned");
    }
    volumes.push_back(std::move(s));
  }
  return [volumes](Run& run) {
    for (const VolumeSetting& s : volumes) {
      sim::FirmwareVolumeOptions options;
      options.base = s.base;
      sim::FirmwareVolume::install_image(run.platform(), s.volume, options);
    }
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "firmware_volumes",
    "[\"FILE.fv\" | {file, base} | {built, base}]: volume images, checked and installed in order; \"built\" names "
    "a file the build writes beside the images folder (\"fv/drivers.fv\"), wherever the tool is installed",
    prepare_firmware_volumes, 35});

}  // namespace
}  // namespace dxe_host
