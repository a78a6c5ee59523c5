#include "sim/dxe/dispatcher.h"

#include "common/uefi/firmware_volume.h"
#include "common/uefi/security_arch.h"
#include "sim/bytes.h"
#include "sim/device_path_builder.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace sim {
namespace {

// Files handled once, by volume handle and file name, and the volumes whose
// a-priori file has been followed.
struct Handled {
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>> files;
  std::vector<EFI_HANDLE> apriori_volumes;
  bool contains(EFI_HANDLE volume, const EFI_GUID& name) const {
    for (const auto& [v, n] : files)
      if (v == volume && guid_equal(n, name)) return true;
    return false;
  }
  bool followed(EFI_HANDLE volume) const {
    for (EFI_HANDLE v : apriori_volumes)
      if (v == volume) return true;
    return false;
  }
};

// Decodes little-endian 16-bit characters up to the first zero: the bytes 41 00 42 00 00 00 give
// "AB". A stray last byte that has no partner is dropped.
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
    // The flag is kept apart from the bytes, so an empty DXE_DEPEX section still counts as an
    // expression and evaluate does not fall back to the architectural protocols.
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
    // A push takes 17 bytes, one opcode and a 16-byte GUID. After the first push the size is 17
    // and there is nothing to join yet; from the second on, at 34, each AND folds the new operand
    // into the result, so one value is left for END.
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
  // Only an error status refuses: a warning from the protocol still lets the driver start.
  if (e.authenticated && EFI_ERROR(authentication)) {
    e.outcome = DispatchOutcome::kRefused;
    e.status = authentication;
  } else {
    e.outcome = DispatchOutcome::kStarted;
    e.status = start(f, &e.image_handle, &e.why);
    // The reason text, not the status, marks a load failure. A driver whose entry point returns an
    // error while why stays empty still counts as started.
    if (!e.why.empty()) e.outcome = DispatchOutcome::kUnusable;
  }
  e.file = std::move(f);
  return e;
}

DispatchEntry unusable(DriverFile f, const std::string& why) {
  DispatchEntry e;
  e.outcome = DispatchOutcome::kUnusable;
  e.why = why;
  e.file = std::move(f);
  return e;
}

// The a-priori list of a volume: the first RAW section of its a-priori file.
// Returns false when the volume has none; *why is set when it has one that
// cannot be used (the list is then not followed).
bool apriori_list(const FirmwareVolume& fv, std::vector<EFI_GUID>* names, std::string* why) {
  for (const FvFile& f : fv.files) {
    if (!guid_equal(f.name, kDxeAprioriFile)) continue;
    for (const FvSection& s : f.sections) {
      if (s.type != EFI_SECTION_RAW) continue;
      if (s.data.size() % sizeof(EFI_GUID) != 0) {
        *why = "a-priori list of " + std::to_string(s.data.size()) + " bytes is not a whole number of file names";
        return true;
      }
      for (size_t at = 0; at < s.data.size(); at += sizeof(EFI_GUID)) names->push_back(guid_at(s.data, at));
      return true;
    }
    *why = "a-priori file without a RAW section";
    return true;
  }
  return false;
}

// Starts the files named by the a-priori file of every volume not followed
// yet, in the list's order, whatever their expressions say.
void dispatch_apriori(Platform& p, Handled& handled, const StartDriverFile& start, std::vector<DispatchEntry>* out) {
  for (EFI_HANDLE h : p.protocols.handles_with(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
    const FirmwareVolume* fv = FirmwareVolume::on(p, h);
    if (fv == nullptr || handled.followed(h)) continue;
    handled.apriori_volumes.push_back(h);
    std::vector<EFI_GUID> names;
    std::string why;
    if (!apriori_list(*fv, &names, &why)) continue;
    if (!why.empty()) {
      FvFile listing;
      listing.name = kDxeAprioriFile;
      out->push_back(unusable(driver_file(*fv, listing), why));
      continue;
    }
    for (const EFI_GUID& name : names) {
      if (handled.contains(h, name)) continue;
      handled.files.emplace_back(h, name);
      const FvFile* file = nullptr;
      for (const FvFile& f : fv->files)
        if (guid_equal(f.name, name) && f.type == EFI_FV_FILETYPE_DRIVER) file = &f;
      if (file == nullptr) {
        FvFile missing;
        missing.name = name;
        DispatchEntry e = unusable(driver_file(*fv, missing),
                                   "named by the a-priori file, but the volume holds no "
                                   "driver file of that name");
        e.apriori = true;
        out->push_back(std::move(e));
        continue;
      }
      DriverFile d = driver_file(*fv, *file);
      DispatchEntry e = d.has_image ? start_file(p, std::move(d), start) : unusable(std::move(d), "no PE32 section");
      e.apriori = true;
      out->push_back(std::move(e));
    }
  }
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
  // what it installed may let an earlier file start. A volume seen for the
  // first time has its a-priori files started before anything else.
  for (bool started = true; started;) {
    started = false;
    dispatch_apriori(p, handled, start, &out);
    for (DriverFile& f : pending_files(p, handled)) {
      if (!f.has_image) {
        handled.files.emplace_back(f.volume, f.name);
        out.push_back(unusable(std::move(f), "no PE32 section"));
        continue;
      }
      const DependencyResult r = evaluate(p, f);
      if (!r.valid) {
        handled.files.emplace_back(f.volume, f.name);
        out.push_back(unusable(std::move(f), "dependency expression refused: " + r.error));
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
