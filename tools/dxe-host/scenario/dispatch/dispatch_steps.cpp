// The DXE dispatcher as a step, and the architectural protocols the platform
// provides itself:
//
//   "platform": {"firmware_volumes": ["../build/fv/drivers.fv"],
//                "architectural_protocols": ["EFI_VARIABLE_ARCH_PROTOCOL", "EFI_VARIABLE_WRITE_ARCH_PROTOCOL"]}
//   {"do": "dispatch", "expect": "3 started"}
//
// The step starts every driver file of the platform's volumes whose dependency
// expression holds (sim/dxe/dispatcher.h): through the loader from the file's
// PE32 section, or with --native the linked driver of that name. It reports each
// file started (from its volume's a-priori file, or by its expression), deferred
// by the Security protocol (refused and listed by the Deferred Image Load
// protocol, to be started after End of DXE), refused or unusable, and each file
// left waiting with the protocols its expression still waits for.
#include <algorithm>

#include "common/uefi/deferred_image_load.h"
#include "common/uefi/loaded_image.h"
#include "sim/dxe/dependency_expression.h"
#include "sim/dxe/dispatcher.h"
#include "sim/loaded_image.h"
#include "sim/text.h"
#include "tools/dxe-host/core/drivers.h"
#include "tools/dxe-host/core/registry.h"

namespace dxe_host {
namespace {

// The linked driver a file holds, by its USER_INTERFACE name.
EFI_IMAGE_ENTRY_POINT native_entry(const sim::DriverFile& f) {
  const DriverInfo* d = find_driver(f.ui_name);
  return d != nullptr ? d->native_entry : nullptr;
}

std::string file_label(const sim::DriverFile& f) {
  return (f.ui_name.empty() ? std::string("file") : f.ui_name) + " (" + sim::guid_to_string(f.name) + ")";
}

EFI_STATUS start_file(Run& run, const sim::DriverFile& f, EFI_HANDLE* image_handle, std::string* why) {
  StartedDriver started;
  started.name = f.ui_name.empty() ? sim::guid_to_string(f.name) : f.ui_name;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  if (run.mode() == Mode::kLoader) {
    std::string error;
    sim::pe::Runner* runner = run.runner(&error);
    const sim::pe::LoadedImage* image = runner ? runner->load(started.name + ".efi", f.image, &error) : nullptr;
    if (image == nullptr) {
      *why = "cannot be loaded: " + error;
      return EFI_LOAD_ERROR;
    }
    started.image = image;
    entry = image->entry();
  } else {
    entry = native_entry(f);
    if (entry == nullptr) {
      *why = "is no linked driver (" + driver_names() + "): it runs only through the loader";
      return EFI_LOAD_ERROR;
    }
  }
  const EFI_STATUS status = sim::start_driver_from(run.platform(), entry, f.volume, image_handle);
  started.image_handle = *image_handle;
  started.status = status;
  run.drivers().push_back(started);
  return status;
}

// Whether the Deferred Image Load protocol lists the file's path: the security
// driver deferred the image (until End of DXE) rather than refused it.
bool listed_as_deferred(Run& run, const sim::DriverFile& f) {
  auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(run.locate(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
  if (deferred == nullptr) return false;
  constexpr UINTN kMostListed = 4096;
  for (UINTN index = 0; index < kMostListed; ++index) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    void* image = nullptr;
    UINTN size = 0;
    BOOLEAN boot_option = FALSE;
    if (EFI_ERROR(deferred->GetImageInfo(deferred, index, &path, &image, &size, &boot_option))) return false;
    // The listed path is read no further than its pool block.
    const sim::Pool::Block* block = path != nullptr ? run.platform().pool.find(path) : nullptr;
    if (block == nullptr || block->size < f.device_path.size()) continue;
    if (std::equal(f.device_path.begin(), f.device_path.end(), reinterpret_cast<const uint8_t*>(path))) return true;
  }
  return false;
}

// What the dispatch did with a file, in the report's words: a file the Security
// protocol refused but listed for later is "deferred".
std::string outcome_name(const sim::DispatchEntry& e, bool deferred) {
  switch (e.outcome) {
    case sim::DispatchOutcome::kStarted: return "started";
    case sim::DispatchOutcome::kRefused: return deferred ? "deferred" : "refused";
    case sim::DispatchOutcome::kUnusable: return "unusable";
    case sim::DispatchOutcome::kWaiting: return "waiting";
  }
  return "";
}

std::string entry_line(Run& run, const sim::DispatchEntry& e, bool deferred) {
  const std::string label = file_label(e.file) + (e.apriori ? " from the a-priori file" : "");
  switch (e.outcome) {
    case sim::DispatchOutcome::kStarted:
      return "started " + label + (e.authenticated ? ", authenticated" : "") + ": " + sim::status_name(e.status) +
             ", image handle " + describe_pointer(run, e.image_handle);
    case sim::DispatchOutcome::kRefused:
      if (deferred)
        return "deferred " + label +
               " by the Security protocol until End of DXE: " + sim::status_name(e.authentication) +
               ", listed by the Deferred Image Load protocol";
      return "refused " + label + " by the Security protocol: " + sim::status_name(e.authentication);
    case sim::DispatchOutcome::kUnusable: return "not started " + label + ": " + e.why;
    case sim::DispatchOutcome::kWaiting: {
      std::string line = "waiting " + label + " for ";
      if (e.waiting_for.empty())
        return line + "an expression that is FALSE: " + sim::dependency_text(e.file.dependency);
      for (size_t i = 0; i < e.waiting_for.size(); ++i) line += (i ? ", " : "") + describe_guid(e.waiting_for[i]);
      return line;
    }
  }
  return "";
}

json::Value entry_json(Run& run, const sim::DispatchEntry& e, bool deferred) {
  json::Value v = json::Value::object();
  v.set("file", json::Value::string(sim::guid_to_string(e.file.name)));
  v.set("name", json::Value::string(e.file.ui_name));
  v.set("volume", json::Value::string(describe_pointer(run, e.file.volume)));
  v.set("outcome", json::Value::string(outcome_name(e, deferred)));
  v.set("apriori", json::Value::boolean(e.apriori));
  v.set("dependency",
        e.file.has_dependency ? json::Value::string(sim::dependency_text(e.file.dependency)) : json::Value::null());
  if (e.outcome == sim::DispatchOutcome::kStarted || e.outcome == sim::DispatchOutcome::kRefused) {
    v.set("authentication",
          e.authenticated ? json::Value::string(sim::status_name(e.authentication)) : json::Value::null());
  }
  if (e.outcome == sim::DispatchOutcome::kStarted) {
    v.set("status", json::Value::string(sim::status_name(e.status)));
    v.set("image_handle", json::Value::string(describe_pointer(run, e.image_handle)));
  }
  if (!e.why.empty()) v.set("why", json::Value::string(e.why));
  if (e.outcome == sim::DispatchOutcome::kWaiting) {
    json::Value waiting = json::Value::array();
    for (const EFI_GUID& g : e.waiting_for) waiting.push(json::Value::string(sim::guid_to_string(g)));
    v.set("waiting_for", std::move(waiting));
  }
  return v;
}

StepAction prepare_dispatch(const Args& args) {
  args.done();
  return [](Run& run) {
    const std::vector<sim::DispatchEntry> entries =
        sim::dispatch(run.platform(), [&](const sim::DriverFile& f, EFI_HANDLE* handle, std::string* why) {
          return start_file(run, f, handle, why);
        });
    std::vector<bool> deferred;
    unsigned counts[5] = {};  // started, refused, unusable, waiting, deferred
    for (const sim::DispatchEntry& e : entries) {
      deferred.push_back(e.outcome == sim::DispatchOutcome::kRefused && listed_as_deferred(run, e.file));
      ++counts[deferred.back() ? 4 : static_cast<int>(e.outcome)];
    }
    std::string headline = std::to_string(counts[0]) + " started";
    const char* const kinds[] = {"", " refused", " unusable", " waiting", " deferred"};
    for (int i : {4, 1, 2, 3})
      if (counts[i] != 0) headline += ", " + std::to_string(counts[i]) + kinds[i];
    StepResult r = StepResult::text(headline);
    json::Value list = json::Value::array();
    for (size_t i = 0; i < entries.size(); ++i) {
      r.line(entry_line(run, entries[i], deferred[i]));
      list.push(entry_json(run, entries[i], deferred[i]));
    }
    r.detail("files", std::move(list));
    return r;
  };
}

// Each named or given protocol on a new handle of its own, with no interface.
PlatformAction prepare_architectural_protocols(const Args& platform) {
  std::vector<EFI_GUID> guids;
  const auto& items = platform.array("architectural_protocols");
  for (size_t i = 0; i < items.size(); ++i)
    guids.push_back(
        Args::to_guid(items[i], platform.what() + ": \"architectural_protocols\"[" + std::to_string(i) + "]"));
  return [guids](Run& run) {
    for (const EFI_GUID& g : guids) {
      EFI_HANDLE handle = nullptr;
      (void)run.platform().protocols.install(&handle, g, nullptr);  // a new handle: cannot clash
    }
  };
}

DXE_HOST_STEP(StepKind{"dispatch",
                       "starts the driver files of the platform's volumes whose dependency expressions hold, until "
                       "no more can start; reports what started, was refused, and still waits",
                       prepare_dispatch,
                       {}});
DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "architectural_protocols", "[GUID or name]: protocols the platform provides itself, each on a new handle",
    prepare_architectural_protocols, 36});
DXE_HOST_GUID_NAME("EFI_LOADED_IMAGE_PROTOCOL", "Loaded Image", (EFI_LOADED_IMAGE_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_VARIABLE_ARCH_PROTOCOL", "Variable arch", (sim::EFI_VARIABLE_ARCH_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_VARIABLE_WRITE_ARCH_PROTOCOL", "Variable Write arch",
                   (sim::EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID));

}  // namespace
}  // namespace dxe_host
