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
#include <cstring>
#include <memory>

#include "common/device_path.h"
#include "common/uefi/deferred_image_load.h"
#include "common/uefi/device_path_veto.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/smm_ready_to_lock.h"
#include "sim/device_path_builder.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "sim/path_text.h"
#include "sim/platform_protocols/platform_protocols.h"
#include "sim/text.h"
#include "tools/dxe-host/registry.h"

namespace dxe_host {
namespace {

// Goes into the HOB at offset 8, where a GUID-extension HOB carries its name, so a reader finds
// the table by this value.
constexpr EFI_GUID kDescriptorTableGuid = {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};
// Length of the default image. Apart from the two letters "MZ" it is zeros, so it has no valid PE
// headers behind the signature.
constexpr size_t kStandInImageSize = 512;

DXE_HOST_GUID_NAME("EFI_SECURITY_ARCH_PROTOCOL", "Security", {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}});
DXE_HOST_GUID_NAME("EFI_SECURITY2_ARCH_PROTOCOL", "Security2", {0x94AB2F58, 0x1438, 0x4EF1, {0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68}});
DXE_HOST_GUID_NAME("EFI_DEFERRED_IMAGE_LOAD_PROTOCOL", "Deferred Image Load", {0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}});
DXE_HOST_GUID_NAME("FIRMWARE_VOLUME_DESCRIPTOR_TABLE", "volume descriptors", {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}});
DXE_HOST_GUID_NAME("DEVICE_PATH_VETO_PROTOCOL", "device-path veto", {0x38D65EC3, 0x8F39, 0x4660, {0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75}});
DXE_HOST_GUID_NAME("EFI_STATUS_CODE_RUNTIME_PROTOCOL", "Status Code", {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}});
DXE_HOST_GUID_NAME("EFI_FIRMWARE_VOLUME2_PROTOCOL", "Firmware Volume2", {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}});
DXE_HOST_GUID_NAME("EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL", "Firmware Volume Block2", {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}});
DXE_HOST_GUID_NAME("EFI_PCI_IO_PROTOCOL", "PCI I/O", {0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}});
DXE_HOST_GUID_NAME("EFI_BLOCK_IO_PROTOCOL", "Block I/O", {0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}});
DXE_HOST_GUID_NAME("EFI_BLOCK_IO2_PROTOCOL", "Block I/O2", {0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}});
DXE_HOST_GUID_NAME("VERIFICATION_TRIGGER_PROTOCOL", "verification trigger", {0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}});

// A device path from an array of one-member node objects.
std::vector<uint8_t> read_path(const Args& holder, const std::string& key) {
  sim::PathBuilder path;
  for (const Args& node : holder.objects(key)) {
    const auto number = [&](const std::string& name, size_t index) {
      const auto& items = node.array(name);
      if (index >= items.size()) node.fail_at(name, "needs " + std::to_string(index + 1) + " values");
      return Args::to_u64(items[index], name);
    };
    if (node.has("pci_root")) {
      path.pci_root(static_cast<uint32_t>(node.u64("pci_root")));
    } else if (node.has("pci")) {
      path.pci(static_cast<uint8_t>(number("pci", 0)), static_cast<uint8_t>(number("pci", 1)));
    } else if (node.has("offset_range")) {
      path.offset_range(number("offset_range", 0), number("offset_range", 1));
    } else if (node.has("memory_mapped")) {
      path.memory_mapped(static_cast<uint32_t>(number("memory_mapped", 0)), number("memory_mapped", 1),
                         number("memory_mapped", 2));
    } else if (node.has("sata")) {
      path.sata(static_cast<uint16_t>(number("sata", 0)), static_cast<uint16_t>(number("sata", 1)),
                static_cast<uint16_t>(number("sata", 2)));
    } else if (node.has("hard_drive")) {
      path.hard_drive(static_cast<uint32_t>(number("hard_drive", 0)), number("hard_drive", 1), number("hard_drive", 2),
                      node.guid("signature"));
    } else if (node.has("fv")) {
      path.fv(node.guid("fv"));
    } else if (node.has("fv_file")) {
      path.fv_file(node.guid("fv_file"));
    } else if (node.has("vendor_media")) {
      path.vendor_media(node.guid("vendor_media"));
    } else if (node.has("file")) {
      path.file(node.u16("file"));
    } else if (node.has("mac")) {
      path.mac(node.bytes("mac"));
    } else if (node.has("raw")) {
      path.raw(node.bytes("raw"));
    } else {
      node.fail("is no known node (pci_root, pci, offset_range, memory_mapped, sata, hard_drive, fv, fv_file, "
                "vendor_media, file, mac, raw)");
    }
    node.done();
  }
  return path.end();
}

// An absent key gives an empty list, so each loop in prepare_security_platform simply does nothing
// for a part the scenario leaves out.
std::vector<Args> optional_objects(const Args& holder, const std::string& key) {
  return holder.has(key) ? holder.objects(key) : std::vector<Args>{};
}

std::string path_text(const EFI_DEVICE_PATH_PROTOCOL* path) { return sim::path_text(path); }

// What the platform section sets up, kept alive for the run.
struct SecurityPlatform {
  std::vector<std::vector<uint8_t>> records;
};

// Writes value little-endian, lowest byte first, over bytes that already exist: out must reach
// offset + bytes, and bytes is at most 8. For example put(out, 28, 40, 4) stores 28 00 00 00 (hex)
// at offsets 28 to 31.
void put(std::vector<uint8_t>& out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One slot of the table. The widths follow the slot layout in descriptor_hob: 8 bytes for base, 4
// each for size and attributes.
struct DescriptorSpec {
  EFI_GUID name;
  uint64_t base;
  uint32_t size;
  uint32_t attributes;
};

// The descriptor table in its HOB form: 40-byte header, 48-byte slots.
std::vector<uint8_t> descriptor_hob(const std::vector<DescriptorSpec>& descriptors) {
  // Two descriptors make 40 + 96 = 136 bytes. The zero fill matters: the gaps between the fields
  // written below are never set again.
  std::vector<uint8_t> out(40 + 48 * descriptors.size(), 0);
  put(out, 0, 0x0004, 2);
  // The HOB length counts the whole record, header included, because HOB walkers step to the next
  // HOB by it. It is a 16-bit field, which holds up to 1364 descriptors (65512 bytes), and 40 + 48
  // * n is always a multiple of 8, as HOB lengths must be.
  put(out, 2, out.size(), 2);
  std::memcpy(&out[8], &kDescriptorTableGuid, 16);
  // These two fields repeat the numbers the loop below uses, first slot at 40 and 48 bytes per
  // slot. Change them together with the vector size and the slot formula.
  put(out, 28, 40, 4);
  put(out, 32, 48, 4);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const size_t slot = 40 + 48 * i;
    // Each slot starts with its own offset from the start of the HOB: 40, 88, 136 and so on.
    put(out, slot, slot, 4);
    std::memcpy(&out[slot + 8], &descriptors[i].name, 16);
    // Within a slot the name takes bytes 8 to 23, base 24 to 31, size 36 to 39 and attributes 44
    // to 47, which ends exactly at the 48-byte stride. Bytes 4 to 7, 32 to 35 and 40 to 43 stay
    // zero.
    put(out, slot + 8 + 16, descriptors[i].base, 8);
    put(out, slot + 8 + 28, descriptors[i].size, 4);
    put(out, slot + 8 + 36, descriptors[i].attributes, 4);
  }
  return out;
}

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
  std::vector<DescriptorSpec> descriptors;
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
    vetoes.push_back({read_path(v, "path"), static_cast<uint32_t>(v.u64("verdict"))});
    v.done();
  }
  const bool has_veto = section.has("veto");
  section.done();

  return [=](Run& run) {
    sim::Platform& p = run.platform();
    if (!descriptors.empty()) p.hobs.add_raw(descriptor_hob(descriptors));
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
      for (const VetoSpec& v : vetoes) veto.verdicts[v.path] = v.verdict;
    }
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "security", "PCI devices, block devices, firmware volumes, their descriptor table, veto verdicts",
    prepare_security_platform, 40});

// The bytes handed over as the image: a stand-in that starts with "MZ".
struct ImageBuffers {
  // Shared pointers keep each image's bytes at a fixed address while this list grows. The list
  // lives in the run's state, so a pointer the driver holds on to after FileAuthentication stays
  // valid for later steps.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers;
};

StepAction prepare_file_authentication(const Args& args) {
  const bool has_path = args.has("path") && !args.value("path").is(json::Type::kNull);
  const std::vector<uint8_t> path = has_path ? read_path(args, "path") : std::vector<uint8_t>{};
  if (!has_path) args.accept("path");
  std::vector<uint8_t> image;
  if (!args.has("buffer") || args.value("buffer").is(json::Type::kBool)) {
    if (args.boolean_or("buffer", true)) {
      image.assign(kStandInImageSize, 0);
      image[0] = 'M';
      image[1] = 'Z';
    }
  } else {
    image = args.bytes("buffer");
  }
  const BOOLEAN boot_policy = args.boolean_or("boot_policy", false) ? TRUE : FALSE;
  args.done();

  return [=](Run& run) {
    auto* s2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(run.locate(EFI_SECURITY2_ARCH_PROTOCOL_GUID));
    if (s2 == nullptr) return StepResult::not_built("no Security2 protocol is published");
    auto buffer = std::make_shared<std::vector<uint8_t>>(image);
    run.state<ImageBuffers>("security.images").buffers.push_back(buffer);
    auto held_path = std::make_shared<std::vector<uint8_t>>(path);
    run.state<ImageBuffers>("security.images").buffers.push_back(held_path);
    const auto* file = has_path ? sim::as_path(*held_path) : nullptr;
    const EFI_STATUS status = s2->FileAuthentication(s2, file, buffer->empty() ? nullptr : buffer->data(),
                                                     buffer->size(), boot_policy);
    const std::string text = has_path ? path_text(file) : "(no path)";
    return StepResult::of_status(status)
        .line("image " + text + ", " + std::to_string(buffer->size()) + " bytes" +
              (boot_policy ? ", boot policy" : ""))
        .detail("path", json::Value::string(text))
        .detail("size", json::Value::number(buffer->size()));
  };
}

DXE_HOST_STEP(StepKind{"security.file_authentication",
                       "calls Security2 FileAuthentication with a device \"path\" (null for none), a \"buffer\" "
                       "(true: a 512-byte stand-in, false: none, or bytes) and \"boot_policy\"",
                       prepare_file_authentication, {"path", "buffer", "boot_policy"}});

StepAction prepare_file_authentication_state(const Args& args) {
  const bool has_path = args.has("path") && !args.value("path").is(json::Type::kNull);
  const std::vector<uint8_t> path = has_path ? read_path(args, "path") : std::vector<uint8_t>{};
  if (!has_path) args.accept("path");
  const uint32_t authentication_status = static_cast<uint32_t>(args.u64_or("authentication_status", 0));
  args.done();
  return [=](Run& run) {
    auto* s = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(run.locate(EFI_SECURITY_ARCH_PROTOCOL_GUID));
    if (s == nullptr) return StepResult::not_built("no Security protocol is published");
    const EFI_STATUS status =
        s->FileAuthenticationState(s, authentication_status, has_path ? sim::as_path(path) : nullptr);
    return StepResult::of_status(status).line("path " + (has_path ? path_text(sim::as_path(path)) : "(none)"));
  };
}

DXE_HOST_STEP(StepKind{"security.file_authentication_state",
                       "calls Security FileAuthenticationState with a device \"path\" and \"authentication_status\"",
                       prepare_file_authentication_state, {"path", "authentication_status"}});

StepAction prepare_get_image_info(const Args& args) {
  args.done();
  return [](Run& run) {
    auto* d =
        static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(run.locate(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
    if (d == nullptr) return StepResult::not_built("no Deferred Image Load protocol is published");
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
  };
}

DXE_HOST_STEP(StepKind{"security.get_image_info",
                       "lists the deferred images through GetImageInfo, from index 0 until EFI_NOT_FOUND",
                       prepare_get_image_info, {}});

}  // namespace
}  // namespace dxe_host
