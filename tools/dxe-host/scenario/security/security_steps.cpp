// The image security driver's road in dxe-host: the platform it needs (PCI
// devices with option ROMs, block devices, firmware volumes and their descriptor
// table, the veto protocol) and the steps that call its protocols. Its status
// code shows in the generic "status codes" report.
//
//   "platform": {"security": {
//       "pci_devices": [{"path": [{"pci_root": 0}, {"pci": [28, 0]}], "attributes": "0x0"}],
//       "descriptors": [{"name": "GUID", "base": "0xFF000000", "size": "0x100000", "attributes": "0x200"}],
//       "volumes": [{"name": "GUID"}],
//       "block_devices": [{"path": [...], "removable": true}],
//       "veto": [{"path": [...], "verdict": 1}]}}
//   {"do": "security.file_authentication", "path": [...], "buffer": true, "boot_policy": false}
//   {"do": "security.file_authentication_state", "path": [...], "authentication_status": 0}
//   {"do": "security.get_image_info"}
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/device_path.h"
#include "common/uefi/block_io.h"
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/device_path_veto.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/pci_io.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/smm_ready_to_lock.h"
#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/fv_descriptor_record.h"
#include "sim/path_text.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "tools/dxe-host/core/path_args.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/core/status_arg.h"

namespace dxe_host {
namespace {

constexpr size_t kStandInImageSize = 512;

DXE_HOST_GUID_NAME("DEVICE_PATH_VETO_PROTOCOL", "device-path veto", (PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_FIRMWARE_VOLUME2_PROTOCOL", "Firmware Volume2", (EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL", "Firmware Volume Block2",
                   (EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_PCI_IO_PROTOCOL", "PCI I/O", (EFI_PCI_IO_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_BLOCK_IO_PROTOCOL", "Block I/O", (EFI_BLOCK_IO_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_BLOCK_IO2_PROTOCOL", "Block I/O2", (EFI_BLOCK_IO2_PROTOCOL_GUID));

std::vector<uint8_t> read_path(const Args& holder, const std::string& key) { return read_path_bytes(holder, key); }

std::vector<Args> optional_objects(const Args& holder, const std::string& key) {
  return holder.has(key) ? holder.objects(key) : std::vector<Args>{};
}

std::string path_text(const EFI_DEVICE_PATH_PROTOCOL* path) { return sim::path_text(path); }

// What the platform section sets up, kept alive for the run.
struct SecurityPlatform {
  std::vector<std::vector<uint8_t>> records;
};

struct PciSpec {
  std::vector<uint8_t> path;
  uint64_t attributes;
};
struct BlockSpec {
  std::vector<uint8_t> path;
  bool removable;
};
struct VolumeSpec {
  EFI_GUID name;
  std::vector<uint8_t> path;  // empty: Fv(name)
};
struct VetoSpec {
  std::vector<uint8_t> path;
  uint32_t verdict;
  std::optional<EFI_STATUS> status;
};

PlatformAction prepare_security_platform(const Args& platform) {
  const Args section = platform.object("security");
  std::vector<PciSpec> pci;
  for (const Args& d : optional_objects(section, "pci_devices")) {
    pci.push_back({read_path(d, "path"), d.u64_or("attributes", 0)});
    d.done();
  }
  std::vector<BlockSpec> blocks;
  for (const Args& d : optional_objects(section, "block_devices")) {
    blocks.push_back({read_path(d, "path"), d.boolean("removable")});
    d.done();
  }
  std::vector<sim::FvDescriptor> descriptors;
  for (const Args& d : optional_objects(section, "descriptors")) {
    descriptors.push_back({d.guid("name"), d.u64_or("base", 0), static_cast<uint32_t>(d.u64_or("size", 0)),
                           static_cast<uint32_t>(d.u64_or("attributes", 0))});
    d.done();
  }
  std::vector<VolumeSpec> volumes;
  for (const Args& v : optional_objects(section, "volumes")) {
    volumes.push_back({v.guid("name"), v.has("path") ? read_path(v, "path") : std::vector<uint8_t>{}});
    v.done();
  }
  std::vector<VetoSpec> vetoes;
  for (const Args& v : optional_objects(section, "veto")) {
    vetoes.push_back({read_path(v, "path"), static_cast<uint32_t>(v.u64("verdict")),
                      v.has("status") ? std::optional<EFI_STATUS>(read_status(v, "status")) : std::nullopt});
    v.done();
  }
  const bool has_veto = section.has("veto");
  section.done();

  return [=](Run& run) {
    sim::Platform& p = run.platform();
    if (!descriptors.empty()) p.hobs.add_raw(sim::fv_descriptor_record(descriptors));
    for (const PciSpec& d : pci) sim::install_pci_io(p, d.path, d.attributes);
    for (const BlockSpec& d : blocks) sim::install_block_device(p, d.path, d.removable);
    for (const VolumeSpec& v : volumes) {
      sim::FirmwareVolumeOptions options;
      if (!v.path.empty()) {
        options.path = sim::FirmwareVolumeOptions::Path::kCustom;
        options.custom_path = v.path;
      }
      sim::FirmwareVolume::install(p, v.name, {}, options);
    }
    if (has_veto) {
      sim::VetoProtocol& veto = sim::install_veto(p);
      for (const VetoSpec& v : vetoes) {
        veto.verdicts[v.path] = v.verdict;
        if (v.status) veto.statuses[v.path] = *v.status;
      }
    }
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "security",
    "PCI devices, block devices, firmware volumes, their descriptor table, veto verdicts",
    prepare_security_platform,
    40,
    {{"pci_devices", "[{\"path\", \"attributes\"}]: PCI I/O, Attributes(Get) answering the attributes"},
     {"block_devices", "[{\"path\", \"removable\"}]: Block I/O"},
     {"descriptors", "[{\"name\", \"base\", \"size\", \"attributes\"}]: the descriptor table as a HOB"},
     {"volumes", "[{\"name\", \"path\"}]: empty firmware volumes (security.volume gives every option)"},
     {"veto", "[{\"path\", \"verdict\", \"status\"}]: the veto protocol's answers"}}});

// The bytes handed over as the image: a stand-in that starts with "MZ".
struct ImageBuffers {
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers;
};

// A buffer larger than this is refused when read: the tool would have to hold it.
constexpr uint64_t kMaxBufferSize = 64u << 20;

BOOLEAN read_boolean_byte(const Args& args, const std::string& key, bool fallback) {
  if (!args.has(key)) return fallback ? TRUE : FALSE;
  if (args.value(key).is(json::Type::kBool)) return args.boolean(key) ? TRUE : FALSE;
  const uint64_t v = args.u64(key);
  if (v > 0xFF) args.fail_at(key, "is a BOOLEAN: true, false or a byte (0 to 0xFF)");
  return static_cast<BOOLEAN>(v);
}

// "this": null hands the member a NULL protocol pointer (the front ends ignore it).
bool read_null_this(const Args& args) {
  if (!args.has("this")) return false;
  if (!args.value("this").is(json::Type::kNull)) args.fail_at("this", "can only be null (a NULL This)");
  args.accept("this");
  return true;
}

std::string describe_kept_missing(const PathArg& path) {
  return "nothing was kept as \"" + path.kept + "\" (security.get_image_info \"keep\")";
}

StepAction prepare_file_authentication(const Args& args) {
  const PathArg path = read_path_arg(args, "path");
  bool null_buffer = false;
  std::vector<uint8_t> image;
  if (!args.has("buffer") || args.value("buffer").is(json::Type::kBool)) {
    if (args.boolean_or("buffer", true)) {
      image.assign(kStandInImageSize, 0);
      image[0] = 'M';
      image[1] = 'Z';
    } else {
      null_buffer = true;
    }
  } else if (args.value("buffer").is(json::Type::kNull)) {
    args.accept("buffer");
    null_buffer = true;
  } else {
    image = args.bytes("buffer");
  }
  if (image.empty()) null_buffer = true;
  std::optional<uint64_t> size;
  if (args.has("size")) {
    size = args.u64("size");
    if (!null_buffer && *size > kMaxBufferSize)
      args.fail_at("size", "is over 64 MB for a buffer the tool holds (give a NULL \"buffer\" for any size)");
  }
  const BOOLEAN boot_policy = read_boolean_byte(args, "boot_policy", false);
  const bool null_this = read_null_this(args);
  args.done();

  return [=](Run& run) {
    auto* s2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(run.locate(EFI_SECURITY2_ARCH_PROTOCOL_GUID));
    if (s2 == nullptr) return StepResult::not_built("no Security2 protocol is published");
    bool missing = false;
    const EFI_DEVICE_PATH_PROTOCOL* file = resolve_path(run, path, &missing);
    if (missing) return StepResult::text("refused").line(describe_kept_missing(path));
    // A size beyond the bytes given is made up with zeros, so the driver reads
    // only memory the tool owns.
    auto buffer = std::make_shared<std::vector<uint8_t>>(image);
    if (!null_buffer && size && *size > buffer->size()) buffer->resize(*size, 0);
    run.state<ImageBuffers>().buffers.push_back(buffer);
    if (!null_buffer) run.platform().caller_buffers.emplace_back(buffer->data(), buffer->size());
    const UINTN file_size = size ? static_cast<UINTN>(*size) : buffer->size();
    const EFI_STATUS status = s2->FileAuthentication(null_this ? nullptr : s2, file,
                                                     null_buffer ? nullptr : buffer->data(), file_size, boot_policy);
    const std::string text = path.kind == PathArg::Kind::kNull ? "(no path)" : describe_path(file);
    StepResult r = StepResult::of_status(status);
    r.line("image " + text + ", " + std::to_string(file_size) + " bytes" + (null_buffer ? " (NULL buffer)" : "") +
           (boot_policy ? ", boot policy" : "") +
           (boot_policy > 1 ? " " + std::to_string(boot_policy) : std::string()) + (null_this ? ", This NULL" : ""));
    r.detail("path", json::Value::string(text)).detail("size", json::Value::number(file_size));
    if (null_buffer) r.detail("buffer", json::Value::string("NULL"));
    if (null_this) r.detail("this", json::Value::string("NULL"));
    return r;
  };
}

DXE_HOST_STEP(StepKind{"security.file_authentication",
                       "calls Security2 FileAuthentication",
                       prepare_file_authentication,
                       {{"path", "File: null, text, nodes, {\"bytes\"} or {\"kept\"} (default null)"},
                        {"buffer", "FileBuffer: true a 512-byte stand-in (default), false/null NULL, or bytes"},
                        {"size", "FileSize (default the buffer's length; zeros added up to it)"},
                        {"boot_policy", "BootPolicy: true, false or a byte (default false)"},
                        {"this", "null: a NULL This"}}});

StepAction prepare_file_authentication_state(const Args& args) {
  const PathArg path = read_path_arg(args, "path");
  const uint64_t authentication_status = args.u64_or("authentication_status", 0);
  if (authentication_status > 0xFFFFFFFFu) args.fail_at("authentication_status", "is a 32-bit number");
  const bool null_this = read_null_this(args);
  args.done();
  return [=](Run& run) {
    auto* s = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(run.locate(EFI_SECURITY_ARCH_PROTOCOL_GUID));
    if (s == nullptr) return StepResult::not_built("no Security protocol is published");
    bool missing = false;
    const EFI_DEVICE_PATH_PROTOCOL* file = resolve_path(run, path, &missing);
    if (missing) return StepResult::text("refused").line(describe_kept_missing(path));
    const EFI_STATUS status =
        s->FileAuthenticationState(null_this ? nullptr : s, static_cast<UINT32>(authentication_status), file);
    const std::string text = path.kind == PathArg::Kind::kNull ? "(none)" : describe_path(file);
    char status_text[16];
    std::snprintf(status_text, sizeof status_text, "0x%08X", static_cast<unsigned>(authentication_status));
    return StepResult::of_status(status)
        .line("path " + text +
              (authentication_status != 0 ? std::string(", authentication status ") + status_text : ""))
        .detail("path", json::Value::string(text))
        .detail("authentication_status", json::Value::number(authentication_status));
  };
}

DXE_HOST_STEP(StepKind{"security.file_authentication_state",
                       "calls Security FileAuthenticationState",
                       prepare_file_authentication_state,
                       {{"path", "File: null, text, nodes, {\"bytes\"} or {\"kept\"} (default null)"},
                        {"authentication_status", "AuthenticationStatus, any 32-bit value (default 0)"},
                        {"this", "null: a NULL This"}}});

// Every deferred image, from index 0 until EFI_NOT_FOUND.
StepResult list_deferred_images(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* d) {
  StepResult result = StepResult::text("");
  json::Value images = json::Value::array();
  UINTN index = 0;
  for (;; ++index) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    void* image = nullptr;
    UINTN size = 0;
    BOOLEAN boot_option = FALSE;
    if (d->GetImageInfo(d, index, &path, &image, &size, &boot_option) != EFI_SUCCESS) break;
    const std::string text = path_text(path);
    result.line("[" + std::to_string(index) + "] " + text + (boot_option ? " (boot option)" : ""));
    json::Value entry = json::Value::object();
    entry.set("path", json::Value::string(text));
    entry.set("boot_option", json::Value::boolean(boot_option != FALSE));
    images.push(std::move(entry));
  }
  result.result = std::to_string(index) + (index == 1 ? " deferred image" : " deferred images");
  result.detail("images", std::move(images));
  return result;
}

// What the outputs are set to before the call, so an output the member leaves
// alone shows as "unchanged".
constexpr UINTN kUntouchedSize = static_cast<UINTN>(0xA5A5A5A5A5A5A5A5ull);
constexpr BOOLEAN kUntouchedBoolean = 0xA5;
uint8_t g_untouched_marker[4];

struct ImageInfoCall {
  uint64_t index = 0;
  bool null_this = false, null_path = false, null_image = false, null_size = false, null_boot_option = false;
  std::string keep;
};

StepResult call_get_image_info(Run& run, EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* d, const ImageInfoCall& c) {
  auto* untouched_path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(g_untouched_marker);
  EFI_DEVICE_PATH_PROTOCOL* path = untouched_path;
  void* image = g_untouched_marker;
  UINTN size = kUntouchedSize;
  BOOLEAN boot_option = kUntouchedBoolean;
  const EFI_STATUS status = d->GetImageInfo(c.null_this ? nullptr : d, static_cast<UINTN>(c.index),
                                            c.null_path ? nullptr : &path, c.null_image ? nullptr : &image,
                                            c.null_size ? nullptr : &size, c.null_boot_option ? nullptr : &boot_option);
  StepResult r = StepResult::of_status(status);
  r.line("GetImageInfo(" + std::string(c.null_this ? "NULL" : "This") + ", " + std::to_string(c.index) + ", " +
         (c.null_path ? "NULL" : "&ImageDevicePath") + ", " + (c.null_image ? "NULL" : "&Image") + ", " +
         (c.null_size ? "NULL" : "&ImageSize") + ", " + (c.null_boot_option ? "NULL" : "&BootOption") + ")");
  r.detail("index", json::Value::number(c.index));
  if (!c.null_path) {
    std::string text = path == untouched_path ? "unchanged" : describe_path(path);
    r.line("ImageDevicePath: " + text);
    r.detail("image_device_path", json::Value::string(text));
    if (path != untouched_path && path != nullptr) {
      const UINTN bytes = device_path::size(path);
      r.detail("image_device_path_bytes", json::Value::string(sim::hex(path, bytes)));
      if (!c.keep.empty()) {
        keep_path(run, c.keep, path);
        r.line("kept as \"" + c.keep + "\"");
      }
    }
  }
  if (!c.null_image) {
    const std::string text = image == g_untouched_marker ? "unchanged" : image == nullptr ? "NULL" : "not NULL";
    r.line("Image: " + text);
    r.detail("image", json::Value::string(text));
  }
  if (!c.null_size) {
    const std::string text = size == kUntouchedSize ? "unchanged" : std::to_string(size);
    r.line("ImageSize: " + text);
    r.detail("image_size", size == kUntouchedSize ? json::Value::string(text) : json::Value::number(size));
  }
  if (!c.null_boot_option) {
    const std::string text = boot_option == kUntouchedBoolean ? "unchanged"
                             : boot_option == FALSE           ? "FALSE"
                             : boot_option == TRUE            ? "TRUE"
                                                              : std::to_string(boot_option);
    r.line("BootOption: " + text);
    r.detail("boot_option", json::Value::string(text));
  }
  return r;
}

StepAction prepare_get_image_info(const Args& args) {
  if (!args.has("index")) {
    args.done();
    return [](Run& run) {
      auto* d = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(run.locate(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
      if (d == nullptr) return StepResult::not_built("no Deferred Image Load protocol is published");
      return list_deferred_images(d);
    };
  }
  ImageInfoCall call;
  call.index = args.u64("index");
  if (args.has("null")) {
    for (const json::Value& v : args.array("null")) {
      const std::string name = v.is(json::Type::kString) ? v.text() : "";
      if (name == "This")
        call.null_this = true;
      else if (name == "ImageDevicePath")
        call.null_path = true;
      else if (name == "Image")
        call.null_image = true;
      else if (name == "ImageSize")
        call.null_size = true;
      else if (name == "BootOption")
        call.null_boot_option = true;
      else
        args.fail_at("null", "lists This, ImageDevicePath, Image, ImageSize or BootOption");
    }
  }
  call.keep = args.string_or("keep", "");
  args.done();
  return [call](Run& run) {
    auto* d = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(run.locate(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
    if (d == nullptr) return StepResult::not_built("no Deferred Image Load protocol is published");
    return call_get_image_info(run, d, call);
  };
}

DXE_HOST_STEP(StepKind{"security.get_image_info",
                       "calls GetImageInfo once (with \"index\"), or lists the deferred images from index 0 until "
                       "EFI_NOT_FOUND (without)",
                       prepare_get_image_info,
                       {{"index", "ImageIndex, any UINTN"},
                        {"null",
                         "outputs given as NULL: [\"This\", \"ImageDevicePath\", \"Image\", \"ImageSize\", "
                         "\"BootOption\"]"},
                        {"keep", "a name for the returned ImageDevicePath pointer, for a later {\"kept\": name}"}}});

}  // namespace
}  // namespace dxe_host
