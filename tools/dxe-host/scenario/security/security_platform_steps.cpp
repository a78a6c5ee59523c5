// The platform parts the image security driver consumes, given at any step:
// the device-path veto protocol with its answers, firmware volumes built from
// listed files (or read from a volume image file) with or without their block
// protocol, device path, parent handle and physical address, and the
// descriptor file inside one. What the veto protocol was asked shows in the
// "veto" report section.
//
//   {"do": "security.veto", "verdicts": [{"path": "PciRoot(0x0)/Pci(0x2,0x0)", "verdict": 1}],
//    "status": "EFI_SUCCESS", "script": [{"verdict": 1, "status": "EFI_WARN_UNKNOWN_GLYPH"}]}
//   {"do": "security.volume", "name": "GUID", "files": [...], "descriptor_file": {"entries": [...]},
//    "path": null, "block": false, "parent": "outer", "physical_address_status": "EFI_DEVICE_ERROR",
//    "handle": "inner"}
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/uefi/device_path_veto.h"
#include "common/uefi/fv_descriptor_table.h"
#include "sim/bytes.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/fv_descriptor_record.h"
#include "sim/platform.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "sim/volume_image.h"
#include "tools/dxe-host/core/observer_lines.h"
#include "tools/dxe-host/core/path_args.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/core/status_arg.h"

namespace dxe_host {
namespace {

DXE_HOST_GUID_NAME("FV_DESCRIPTOR_FILE", "volume descriptor file", (fv_descriptor::kFileGuid));

std::vector<Args> optional_objects(const Args& holder, const std::string& key) {
  return holder.has(key) ? holder.objects(key) : std::vector<Args>{};
}

uint32_t u32_of(const Args& a, const std::string& key, uint32_t fallback) {
  const uint64_t v = a.u64_or(key, fallback);
  if (v > 0xFFFFFFFFu) a.fail_at(key, "is a 32-bit number");
  return static_cast<uint32_t>(v);
}

// --- veto ---------------------------------------------------------------------

struct VetoSetting {
  std::vector<std::pair<std::vector<uint8_t>, UINT32>> verdicts;
  std::vector<std::pair<std::vector<uint8_t>, EFI_STATUS>> statuses;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<sim::VetoAnswer> script;
  enum class Op { kSet, kReinstall, kUninstall } op = Op::kSet;
};

StepAction prepare_veto(const Args& args) {
  VetoSetting s;
  for (const Args& v : optional_objects(args, "verdicts")) {
    const std::vector<uint8_t> path = read_path_bytes(v, "path");
    s.verdicts.emplace_back(path, u32_of(v, "verdict", 0));
    if (v.has("status")) s.statuses.emplace_back(path, read_status(v, "status"));
    v.done();
  }
  s.status = read_status_or(args, "status", EFI_SUCCESS);
  for (const Args& a : optional_objects(args, "script")) {
    s.script.push_back({u32_of(a, "verdict", 0), read_status_or(a, "status", EFI_SUCCESS)});
    a.done();
  }
  const std::string op = args.string_or("op", "set");
  if (op == "reinstall")
    s.op = VetoSetting::Op::kReinstall;
  else if (op == "uninstall")
    s.op = VetoSetting::Op::kUninstall;
  else if (op != "set")
    args.fail_at("op", "must be set, reinstall or uninstall");
  if (s.op == VetoSetting::Op::kUninstall && (args.has("verdicts") || args.has("script") || args.has("status")))
    args.fail("\"uninstall\" takes no answers");
  args.done();
  return [s](Run& run) {
    sim::Platform& p = run.platform();
    sim::VetoProtocol& veto = p.extension<sim::VetoProtocol>();
    const bool installed =
        veto.handle != nullptr && p.protocols.entry(veto.handle, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID) != nullptr;
    if (s.op == VetoSetting::Op::kUninstall) {
      if (!installed) return StepResult::of_status(EFI_NOT_FOUND).line("no veto protocol is installed");
      // The interface stays alive: a driver that kept the pointer still reaches it.
      return StepResult::of_status(
                 p.protocols.uninstall(veto.handle, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID, &veto.protocol))
          .line("veto protocol uninstalled from " + describe_pointer(run, veto.handle));
    }
    // The answers change in place, so a driver that kept the interface sees them.
    veto.verdicts.clear();
    veto.statuses.clear();
    for (const auto& [path, verdict] : s.verdicts) veto.verdicts[path] = verdict;
    for (const auto& [path, status] : s.statuses) veto.statuses[path] = status;
    veto.status = s.status;
    veto.script = s.script;
    StepResult r = StepResult::of_status(EFI_SUCCESS);
    if (!installed) {
      if (veto.handle != nullptr) {
        veto.protocol = {veto.protocol.SetDevicePathVerdict, veto.protocol.CheckDevicePath};
        r = StepResult::of_status(
            p.protocols.install(&veto.handle, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID, &veto.protocol));
      } else {
        sim::install_veto(p);
      }
      r.line("veto protocol installed on " + describe_pointer(run, veto.handle));
    } else if (s.op == VetoSetting::Op::kReinstall) {
      r = StepResult::of_status(
          p.protocols.reinstall(veto.handle, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID, &veto.protocol, &veto.protocol));
      r.line("veto protocol reinstalled on " + describe_pointer(run, veto.handle));
    } else {
      r.line("veto answers replaced");
    }
    return r.line(std::to_string(s.verdicts.size()) + " verdicts, " + std::to_string(s.script.size()) +
                  " scripted answers, otherwise " + sim::status_name(s.status));
  };
}

DXE_HOST_STEP(StepKind{
    "security.veto",
    "installs the device-path veto protocol, or replaces its answers in place, reinstalls or "
    "uninstalls it",
    prepare_veto,
    {{"verdicts", "[{\"path\", \"verdict\", \"status\"}]: the answer for a path (others: verdict 0)"},
     {"status", "what CheckDevicePath returns (default EFI_SUCCESS)"},
     {"script", "[{\"verdict\", \"status\"}]: the next calls' answers, one per call, any path"},
     {"op", "set (default: install, or replace the answers), reinstall, uninstall"}}});

// What the veto protocol was asked during the step.
class VetoObserver : public Observer {
 public:
  void before(Run& run) override { seen_ = veto(run).checked.size(); }
  void after(Run& run, ReportSection& out) override {
    const auto& checked = veto(run).checked;
    std::vector<std::string> lines;
    for (size_t i = seen_; i < checked.size(); ++i)
      lines.push_back("CheckDevicePath " + (checked[i].empty() ? "(invalid path)" : describe_path_bytes(checked[i])));
    report_lines(lines, out);
  }

 private:
  static sim::VetoProtocol& veto(Run& run) { return run.platform().extension<sim::VetoProtocol>(); }
  size_t seen_ = 0;
};
DXE_HOST_OBSERVER(ObserverKind{"veto", 37, [] { return std::unique_ptr<Observer>(new VetoObserver); }});

// --- devices on image paths ---------------------------------------------------------

struct DeviceSetting {
  std::string kind;
  std::vector<uint8_t> path;
  UINT64 attributes = 0;
  EFI_STATUS attributes_status = EFI_SUCCESS;
  bool removable = false;
  std::string handle;
};

StepAction prepare_device(const Args& args) {
  DeviceSetting d;
  d.kind = args.string("kind");
  if (d.kind != "pci_io" && d.kind != "block_io" && d.kind != "block_io2" && d.kind != "block_io_both" &&
      d.kind != "load_file" && d.kind != "path_only")
    args.fail_at("kind", "must be pci_io, block_io, block_io2, block_io_both, load_file or path_only");
  d.path = read_path_bytes(args, "path");
  if (d.kind == "pci_io") {
    d.attributes = args.u64_or("attributes", 0);
    d.attributes_status = read_status_or(args, "attributes_status", EFI_SUCCESS);
  }
  if (d.kind.rfind("block_io", 0) == 0) d.removable = args.boolean_or("removable", false);
  d.handle = args.string_or("handle", "");
  args.done();
  return [d](Run& run) {
    sim::Platform& p = run.platform();
    EFI_HANDLE handle = nullptr;
    std::string what;
    if (d.kind == "pci_io") {
      sim::PciIoDevice& device = sim::install_pci_io(p, d.path, d.attributes);
      device.attributes_status = d.attributes_status;
      handle = device.handle;
      char text[64];
      std::snprintf(text, sizeof text, "PCI I/O, attributes 0x%llX", static_cast<unsigned long long>(d.attributes));
      what = text + (d.attributes_status != EFI_SUCCESS ? ", Attributes " + sim::status_name(d.attributes_status)
                                                        : std::string());
    } else if (d.kind == "load_file") {
      handle = sim::install_load_file(p, d.path).handle;
      what = "Load File";
    } else if (d.kind == "path_only") {
      handle = sim::install_device_path(p, d.path);
      what = "a device path alone";
    } else {
      const sim::BlockProtocols which = d.kind == "block_io"    ? sim::BlockProtocols::kBlockIo
                                        : d.kind == "block_io2" ? sim::BlockProtocols::kBlockIo2
                                                                : sim::BlockProtocols::kBoth;
      handle = sim::install_block_device(p, d.path, d.removable, which).handle;
      what = std::string(d.kind == "block_io2"  ? "Block I/O2"
                         : d.kind == "block_io" ? "Block I/O"
                                                : "Block I/O and I/O2") +
             (d.removable ? ", removable media" : ", fixed media");
    }
    if (!d.handle.empty()) run.handles()[d.handle] = handle;
    return StepResult::text("installed")
        .line(what + " on " + describe_pointer(run, handle) + ", " + describe_path_bytes(d.path))
        .detail("handle", json::Value::string(describe_pointer(run, handle)));
  };
}

DXE_HOST_STEP(StepKind{"security.device",
                       "installs a device the origin rules ask about, with its device path, on a new handle",
                       prepare_device,
                       {{"kind", "pci_io, block_io, block_io2, block_io_both, load_file or path_only"},
                        {"path", "its device path (text, nodes or {\"bytes\"})"},
                        {"attributes", "pci_io: what Attributes(Get) answers (default 0; 0x4000 embedded ROM)"},
                        {"attributes_status", "pci_io: what Attributes returns (default EFI_SUCCESS)"},
                        {"removable", "block devices: Media->RemovableMedia (default false)"},
                        {"handle", "a name for its handle"}}});

// --- firmware volumes -----------------------------------------------------------

std::vector<sim::FvFile> read_files(const Args& args) {
  std::vector<sim::FvFile> files;
  for (const Args& f : optional_objects(args, "files")) {
    sim::FvFile file;
    file.name = f.guid("name");
    const uint64_t type = f.u64_or("type", EFI_FV_FILETYPE_FREEFORM);
    if (type > 0xFF) f.fail_at("type", "is a file type byte");
    file.type = static_cast<EFI_FV_FILETYPE>(type);
    for (const Args& sec : optional_objects(f, "sections")) {
      const uint64_t section_type = sec.u64("type");
      if (section_type > 0xFF) sec.fail_at("type", "is a section type byte");
      file.sections.push_back({static_cast<EFI_SECTION_TYPE>(section_type), sec.bytes("data")});
      sec.done();
    }
    f.done();
    files.push_back(std::move(file));
  }
  return files;
}

// The descriptor file's section: 16 bytes not interpreted, the signature, a
// carried value, the entry size and count, then the entries.
std::vector<uint8_t> descriptor_section(const Args& d) {
  if (d.has("data")) {
    std::vector<uint8_t> data = d.bytes("data");
    d.done();
    return data;
  }
  std::vector<std::vector<uint8_t>> entries;
  for (const Args& e : optional_objects(d, "entries")) {
    std::vector<uint8_t> entry;
    if (e.has("raw")) {
      entry = e.bytes("raw");
    } else {
      entry = sim::fv_volume_descriptor(
          {e.guid("name"), e.u64_or("base", 0), u32_of(e, "size", 0), u32_of(e, "attributes", 0)});
    }
    e.done();
    entries.push_back(std::move(entry));
  }
  const uint32_t entry_size = u32_of(d, "entry_size", sizeof(fv_descriptor::VolumeDescriptor));
  const uint32_t count = u32_of(d, "count", static_cast<uint32_t>(entries.size()));
  const uint32_t signature = u32_of(d, "signature", fv_descriptor::kSectionSignature);
  const uint32_t carried = u32_of(d, "value", 0);
  std::vector<uint8_t> out = sim::fv_descriptor_section_header(signature, carried, entry_size, count);
  for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  d.done();
  return out;
}

struct VolumeSetting {
  EFI_GUID name{};
  bool from_image = false;
  sim::VolumeImage image;
  std::vector<sim::FvFile> files;
  sim::FirmwareVolumeOptions options;
  std::string parent;  // a named handle
  std::string handle;  // the name to give the new handle
};

StepAction prepare_volume(const Args& args) {
  VolumeSetting s;
  if (args.has("image")) {
    const Args image = args.object("image");
    std::string why;
    if (!sim::load_volume_image(image.path("file"), &s.image, &why)) args.fail_at("image", why);
    image.done();
    s.from_image = true;
    if (args.has("name")) args.fail_at("name", "comes from the volume image");
    if (args.has("files") || args.has("descriptor_file"))
      args.fail("\"image\" goes with neither \"files\" nor \"descriptor_file\"");
  } else {
    s.name = args.guid("name");
    s.files = read_files(args);
    if (args.has("descriptor_file"))
      s.files.push_back({fv_descriptor::kFileGuid,
                         {{EFI_SECTION_FREEFORM_SUBTYPE_GUID, descriptor_section(args.object("descriptor_file"))}},
                         EFI_FV_FILETYPE_FREEFORM});
  }
  if (args.has("path")) {
    if (args.value("path").is(json::Type::kString) && args.value("path").text() == "memory_mapped") {
      args.accept("path");
      s.options.path = sim::FirmwareVolumeOptions::Path::kMemoryMapped;
    } else {
      const PathArg path = read_path_arg(args, "path");
      if (path.kind == PathArg::Kind::kKept) args.fail_at("path", "must be bytes, text, nodes or null here");
      s.options.path = path.kind == PathArg::Kind::kNull ? sim::FirmwareVolumeOptions::Path::kNone
                                                         : sim::FirmwareVolumeOptions::Path::kCustom;
      s.options.custom_path = path.bytes;
    }
  }
  s.options.block_protocol = args.boolean_or("block", true);
  s.options.physical_address_status = read_status_or(args, "physical_address_status", EFI_SUCCESS);
  s.options.base = args.u64_or("base", 0);
  if (s.options.base % 8 != 0) args.fail_at("base", "must be 8-byte aligned");
  s.parent = args.string_or("parent", "");
  s.handle = args.string_or("handle", "");
  args.done();
  return [s](Run& run) mutable {
    if (!s.parent.empty()) {
      auto it = run.handles().find(s.parent);
      if (it == run.handles().end()) return StepResult::text("refused").line("no handle is named \"" + s.parent + "\"");
      s.options.parent = it->second;
    }
    sim::Platform& p = run.platform();
    const EFI_HANDLE handle = s.from_image ? sim::FirmwareVolume::install_image(p, s.image, s.options)
                                           : sim::FirmwareVolume::install(p, s.name, s.files, s.options);
    if (!s.handle.empty()) run.handles()[s.handle] = handle;
    const sim::FirmwareVolume* fv = sim::FirmwareVolume::on(p, handle);
    char base[24];
    std::snprintf(base, sizeof base, "0x%llX", static_cast<unsigned long long>(fv->base));
    StepResult r = StepResult::text("installed");
    r.line("volume " + sim::guid_to_string(fv->name) + " on " + describe_pointer(run, handle) + " at " + base + ", " +
           std::to_string(fv->image.size()) + " bytes, " + std::to_string(fv->files.size()) + " files")
        .line("device path " + (fv->device_path.empty() ? std::string("none") : describe_path_bytes(fv->device_path)) +
              (s.options.block_protocol ? ", block protocol" : ", no block protocol") +
              (s.options.parent ? ", parent " + describe_pointer(run, s.options.parent) : std::string()) +
              (s.options.physical_address_status != EFI_SUCCESS
                   ? ", GetPhysicalAddress " + sim::status_name(s.options.physical_address_status)
                   : std::string()))
        .detail("handle", json::Value::string(describe_pointer(run, handle)))
        .detail("base", json::Value::string(base));
    return r;
  };
}

DXE_HOST_STEP(StepKind{
    "security.volume",
    "installs a firmware volume (Firmware Volume2, block protocol, device path), its image mapped in "
    "the simulated flash",
    prepare_volume,
    {{"name", "the volume's name GUID"},
     {"files", "[{\"name\", \"type\", \"sections\": [{\"type\", \"data\"}]}]"},
     {"descriptor_file",
      "the descriptor file: {\"entries\": [{name, base, size, attributes} | "
      "{raw}], \"signature\", \"value\", \"entry_size\", \"count\"} or {\"data\"}"},
     {"image", "{\"file\": volume image} instead of name and files"},
     {"path", "its device path: default Fv(name), \"memory_mapped\", null (none), or any path"},
     {"block", "install the block protocol (default true)"},
     {"parent", "the block protocol's ParentHandle: a named handle"},
     {"physical_address_status", "what GetPhysicalAddress returns (default EFI_SUCCESS)"},
     {"base", "its address (default the next free one of the flash)"},
     {"handle", "a name for its handle"}}});

}  // namespace
}  // namespace dxe_host
