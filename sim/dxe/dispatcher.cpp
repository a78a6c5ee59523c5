#include "sim/dxe/dispatcher.h"

#include "common/uefi/firmware_volume.h"
#include "common/uefi/security_arch.h"
#include "sim/device_path_builder.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace sim {
namespace {

// Files handled once, by volume handle and file name.
struct Handled {
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>> files;
  bool contains(EFI_HANDLE volume, const EFI_GUID& name) const {
    for (const auto& [v, n] : files)
      if (v == volume && guid_equal(n, name)) return true;
    return false;
  }
};

std::string ui_text(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return to_utf8(text);
}

DriverFile driver_file(const FirmwareVolume& fv, const FvFile& f) {
  DriverFile d;
  d.volume = fv.handle;
  d.volume_name = fv.name;
  d.name = f.name;
  // The first section of each kind counts, as ReadSection with instance 0 finds it.
  for (const FvSection& s : f.sections) {
    if (s.type == EFI_SECTION_DXE_DEPEX && !d.has_dependency) {
      d.has_dependency = true;
      d.dependency = s.data;
    } else if (s.type == EFI_SECTION_PE32 && !d.has_image) {
      d.has_image = true;
      d.image = s.data;
    } else if (s.type == EFI_SECTION_USER_INTERFACE && d.ui_name.empty()) {
      d.ui_name = ui_text(s.data);
    }
  }
  PathBuilder path;
  if (!fv.device_path.empty()) path.append(fv.device_path);
  d.device_path = path.fv_file(f.name).end();
  return d;
}

// Every driver file not handled yet, in volume and file order.
std::vector<DriverFile> pending_files(Platform& p, const Handled& handled) {
  std::vector<DriverFile> out;
  for (EFI_HANDLE h : p.protocols.handles_with(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
    const FirmwareVolume* fv = FirmwareVolume::on(p, h);
    if (fv == nullptr) continue;
    for (const FvFile& f : fv->files)
      if (f.type == EFI_FV_FILETYPE_DRIVER && !handled.contains(h, f.name)) out.push_back(driver_file(*fv, f));
  }
  return out;
}

DependencyResult evaluate(Platform& p, const DriverFile& f) {
  auto installed = [&](const EFI_GUID& g) { return !p.protocols.handles_with(g).empty(); };
  if (f.has_dependency) return evaluate_dependency(f.dependency, installed);
  // No expression: the driver waits for every architectural protocol.
  std::vector<uint8_t> all;
  for (const EFI_GUID& g : all_architectural_protocols()) {
    depex_push(all, g);
    if (all.size() > 17) depex_op(all, EFI_DEP_AND);
  }
  depex_op(all, EFI_DEP_END);
  return evaluate_dependency(all, installed);
}

// Asks the Security protocols about an image, as a DXE core does before it
// starts one: Security2 with the image bytes, else Security with the path.
bool authenticate(Platform& p, DriverFile& f, EFI_STATUS* status) {
  void* interface = nullptr;
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(f.device_path.data());
  if (!EFI_ERROR(p.protocols.locate_protocol(EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface)) &&
      interface != nullptr) {
    auto* security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
    *status = security2->FileAuthentication(security2, path, f.image.data(), f.image.size(), FALSE);
    return true;
  }
  if (!EFI_ERROR(p.protocols.locate_protocol(EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr, &interface)) &&
      interface != nullptr) {
    auto* security = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(interface);
    *status = security->FileAuthenticationState(security, 0, path);
    return true;
  }
  return false;
}

DispatchEntry start_file(Platform& p, DriverFile f, const StartDriverFile& start) {
  DispatchEntry e;
  EFI_STATUS authentication = EFI_SUCCESS;
  e.authenticated = authenticate(p, f, &authentication);
  e.authentication = authentication;
  if (e.authenticated && EFI_ERROR(authentication)) {
    e.outcome = DispatchOutcome::kRefused;
    e.status = authentication;
  } else {
    e.outcome = DispatchOutcome::kStarted;
    e.status = start(f, &e.image_handle, &e.why);
    if (!e.why.empty()) e.outcome = DispatchOutcome::kUnusable;
  }
  e.file = std::move(f);
  return e;
}

}  // namespace

const std::vector<EFI_GUID>& all_architectural_protocols() {
  static const std::vector<EFI_GUID> kAll = {
      {0x665E3FF6, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // BDS
      {0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},  // CPU
      {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},  // Metronome
      {0x1DA97072, 0xBDDC, 0x4B30, {0x99, 0xF1, 0x72, 0xA0, 0xB5, 0x6F, 0xFF, 0x2A}},  // Monotonic counter
      {0x27CFAC87, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // Real time clock
      {0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // Reset
      {0xB7DFB4E1, 0x052F, 0x449F, {0x87, 0xBE, 0x98, 0x18, 0xFC, 0x91, 0xB7, 0x33}},  // Runtime
      EFI_SECURITY_ARCH_PROTOCOL_GUID,
      {0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},  // Timer
      EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID,
      EFI_VARIABLE_ARCH_PROTOCOL_GUID,
      {0x665E3FF5, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},  // Watchdog timer
  };
  return kAll;
}

std::vector<DispatchEntry> dispatch(Platform& p, const StartDriverFile& start) {
  Handled& handled = p.extension<Handled>();
  std::vector<DispatchEntry> out;
  // Each pass starts at most one driver, then looks again from the first file:
  // what it installed may let an earlier file start.
  for (bool started = true; started;) {
    started = false;
    for (DriverFile& f : pending_files(p, handled)) {
      if (!f.has_image) {
        handled.files.emplace_back(f.volume, f.name);
        DispatchEntry e;
        e.outcome = DispatchOutcome::kUnusable;
        e.why = "no PE32 section";
        e.file = std::move(f);
        out.push_back(std::move(e));
        continue;
      }
      const DependencyResult r = evaluate(p, f);
      if (!r.valid) {
        handled.files.emplace_back(f.volume, f.name);
        DispatchEntry e;
        e.outcome = DispatchOutcome::kUnusable;
        e.why = "dependency expression refused: " + r.error;
        e.file = std::move(f);
        out.push_back(std::move(e));
        continue;
      }
      if (!r.satisfied) continue;
      handled.files.emplace_back(f.volume, f.name);
      out.push_back(start_file(p, std::move(f), start));
      started = true;
      break;
    }
  }
  for (DriverFile& f : pending_files(p, handled)) {
    DispatchEntry e;
    e.outcome = DispatchOutcome::kWaiting;
    e.waiting_for = evaluate(p, f).waiting_for;
    e.file = std::move(f);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace sim
