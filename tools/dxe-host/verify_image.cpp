// dxe-host verify-image: what the security driver decides for given images under
// given signature databases. The shipped image-security-driver.efi (or, with
// --native, the linked driver) runs in the simulated platform with Secure Boot
// set up; each image goes to FileAuthentication with a device path of the chosen
// origin, and its status, records, authorizing db entry and digests are printed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "sim/crypto/signature_service.h"
#include "sim/image_execution_table.h"
#include "sim/measure/recorder.h"
#include "sim/text.h"
#include "tools/dxe-host/commands.h"
#include "tools/dxe-host/drivers.h"
#include "tools/dxe-host/json.h"
#include "tools/dxe-host/run.h"
#include "tools/dxe-host/verify_image_files.h"
#include "tools/dxe-host/verify_image_origins.h"
#include "tools/dxe-host/verify_image_records.h"

namespace dxe_host {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kDriver = "image-security-driver";
constexpr UINT32 kDatabaseAttributes = 0x27;  // NV, BS, RT, time-based authenticated write
constexpr UINT32 kGlobalAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The platform's verification trigger protocol: its installation starts Secure Boot set-up.
constexpr EFI_GUID kVerificationTrigger = {
    0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}};

struct Database {
  const char16_t* name;
  std::string option;
  std::string path;
};

struct VerifyOptions {
  Options run;
  std::vector<Database> databases;
  uint8_t secure_boot = 1;
  uint8_t audit_mode = 0;
  Origin origin = Origin::kFixed;
  bool json = false;
  std::vector<std::string> images;
};

uint8_t byte_value(const std::string& option, const std::string& text, unsigned highest) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value > highest)
    throw UsageError(option + " takes a number from 0 to " + std::to_string(highest) + " (got \"" + text + "\")");
  return static_cast<uint8_t>(value);
}

VerifyOptions parse(const std::vector<std::string>& args) {
  VerifyOptions o;
  o.run.images_dir = DXE_EFI_DIR;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--db" || a == "--dbx" || a == "--dbt") {
      const char16_t* name = a == "--db" ? u"db" : a == "--dbx" ? u"dbx" : u"dbt";
      for (const Database& d : o.databases)
        if (d.option == a) throw UsageError(a + " given twice");
      o.databases.push_back({name, a, value()});
    } else if (a == "--secure-boot") {
      o.secure_boot = byte_value(a, value(), 1);
    } else if (a == "--audit-mode") {
      o.audit_mode = byte_value(a, value(), 255);
    } else if (a == "--origin") {
      const std::string& name = value();
      const std::optional<Origin> origin = origin_by_name(name);
      if (!origin) throw UsageError("--origin must be " + origin_names() + " (got \"" + name + "\")");
      o.origin = *origin;
    } else if (a == "--native") {
      o.run.mode = Mode::kNative;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--images") {
      o.run.images_dir = value();
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      o.images.push_back(a);
    }
  }
  if (o.images.empty()) throw UsageError("no IMAGE given");
  return o;
}

// An input that keeps any image from being judged: message and exit code 2.
struct Refusal {
  std::string message;
};

// The signature service as the driver sees it, with every digest it computes kept.
class DigestTap {
 public:
  explicit DigestTap(sim::crypto::SignatureService& service) : real_(service.interface()) {
    protocol_.Reserved = real_->Reserved;
    protocol_.VerifySignedData = verify_signed_data;
    protocol_.DigestRanges = digest_ranges;
    active_ = this;
  }
  ~DigestTap() { active_ = nullptr; }
  DigestTap(const DigestTap&) = delete;
  DigestTap& operator=(const DigestTap&) = delete;

  SIGNATURE_SERVICE_PROTOCOL* interface() { return &protocol_; }
  // Algorithm name → hex, the last digest of each algorithm since clear().
  std::map<std::string, std::string> digests;
  void clear() { digests.clear(); }

 private:
  static EFI_STATUS EFIAPI verify_signed_data(SIGNATURE_SERVICE_PROTOCOL*, const void* data, UINTN size,
                                              const void* trusted, UINTN trusted_size, void** out, UINTN* out_size,
                                              UINT8 operation, UINT32 flags) {
    SIGNATURE_SERVICE_PROTOCOL* real = active_->real_;
    return real->VerifySignedData(real, data, size, trusted, trusted_size, out, out_size, operation, flags);
  }
  static EFI_STATUS EFIAPI digest_ranges(SIGNATURE_SERVICE_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                         const UINT64* addresses, const UINTN* lengths, UINT8* digest) {
    SIGNATURE_SERVICE_PROTOCOL* real = active_->real_;
    const EFI_STATUS status = real->DigestRanges(real, algorithm, count, addresses, lengths, digest);
    if (!EFI_ERROR(status) && algorithm != nullptr && digest != nullptr) active_->keep(*algorithm, digest);
    return status;
  }
  void keep(const EFI_GUID& algorithm, const UINT8* digest) {
    struct Known {
      const EFI_GUID* guid;
      const char* name;
      size_t size;
    };
    static const Known kKnown[] = {{&EFI_HASH_ALGORITHM_SHA1_GUID, "sha1", 20},
                                   {&EFI_HASH_ALGORITHM_SHA256_GUID, "sha256", 32},
                                   {&EFI_HASH_ALGORITHM_SHA384_GUID, "sha384", 48},
                                   {&EFI_HASH_ALGORITHM_SHA512_GUID, "sha512", 64}};
    for (const Known& k : kKnown)
      if (guid_equal(algorithm, *k.guid)) digests[k.name] = sim::hex(digest, k.size);
  }

  static inline DigestTap* active_ = nullptr;
  SIGNATURE_SERVICE_PROTOCOL* real_;
  SIGNATURE_SERVICE_PROTOCOL protocol_ = {};
};

struct Verdict {
  std::string image;
  EFI_STATUS status = EFI_NOT_STARTED;
  std::vector<sim::ExecutionRecord> records;
  bool path_recorded_before = false;  // an earlier image of the run has an entry for this path
  std::optional<sim::AuthorizingEntry> authorizing;
  std::map<std::string, std::string> digests;
  bool measured = false;
};

class Session {
 public:
  explicit Session(const VerifyOptions& o)
      : options_(o), run_(o.run), service_(run_.platform(), false), tap_(service_), recorder_(run_.platform()) {}

  // Sets the platform up and starts the driver; a message when that failed.
  std::optional<std::string> start(const std::vector<std::pair<const char16_t*, Bytes>>& databases) {
    sim::Platform& p = run_.platform();
    p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, kGlobalAttributes, {options_.secure_boot});
    p.variables.put(u"AuditMode", EFI_GLOBAL_VARIABLE, kGlobalAttributes, {options_.audit_mode});
    // A database without lists is no variable at all, as SetVariable with no data
    // leaves it: a zero-size "dbx" would read as unreadable and revoke everything.
    for (const auto& [name, lists] : databases)
      if (!lists.empty()) p.variables.put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, lists);
    EFI_HANDLE service_handle = nullptr;
    p.protocols.install(&service_handle, SIGNATURE_SERVICE_PROTOCOL_GUID, tap_.interface());
    origin_ = std::make_unique<OriginDevices>(p, options_.origin);

    EFI_IMAGE_ENTRY_POINT entry = nullptr;
    if (options_.run.mode == Mode::kLoader) {
      std::string error;
      sim::pe::Runner* runner = run_.runner(&error);
      const std::string path = options_.run.images_dir + "/" + kDriver + ".efi";
      const sim::pe::LoadedImage* image = runner ? runner->load(path, &error) : nullptr;
      if (image == nullptr) return error;
      entry = image->entry();
    } else {
      entry = find_driver(kDriver)->native_entry;
    }
    EFI_STATUS status = EFI_SUCCESS;
    sim::pe::Outcome o = run_.guarded([&] { status = p.start_driver(entry); });
    if (!o.returned()) return std::string(kDriver) + ": " + o.describe();
    if (EFI_ERROR(status)) return std::string(kDriver) + " returned " + sim::status_name(status);
    o = run_.guarded([&] {
      EFI_HANDLE trigger = nullptr;
      p.protocols.install(&trigger, kVerificationTrigger, nullptr);
      p.signal_event_group(sim::kEndOfDxeEventGroup);
    });
    if (!o.returned()) return std::string(kDriver) + ": " + o.describe();
    security2_ = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(run_.locate(EFI_SECURITY2_ARCH_PROTOCOL_GUID));
    if (security2_ == nullptr) return std::string(kDriver) + " installed no Security2 protocol";
    return std::nullopt;
  }

  // One image through FileAuthentication; a message when the driver faulted.
  std::optional<std::string> judge(const std::string& name, Bytes& image, Verdict* out) {
    sim::Platform& p = run_.platform();
    const Bytes path = origin_->image_path(name);
    service_.forget_owned();
    service_.own(image.data(), image.size());
    const size_t records_before = sim::image_execution_records(p).size();
    forget_authorizing_entry();
    tap_.clear();
    const size_t measured_before = recorder_.images.size();
    // An empty file is still an image, of 0 bytes: a NULL buffer would make the
    // call a request without an image, which no verification handler sees.
    static UINT8 empty_image = 0;
    void* buffer = image.empty() ? &empty_image : image.data();
    EFI_STATUS status = EFI_NOT_STARTED;
    const sim::pe::Outcome o = run_.guarded([&] {
      status =
          security2_->FileAuthentication(security2_, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                         buffer, image.size(), FALSE);
    });
    if (!o.returned()) return name + ": " + o.describe();
    out->image = name;
    out->status = status;
    const std::vector<sim::ExecutionRecord> all = sim::image_execution_records(p);
    const auto first_new = all.begin() + static_cast<long>(std::min(records_before, all.size()));
    out->records.assign(first_new, all.end());
    out->path_recorded_before = std::any_of(
        all.begin(), first_new, [&](const sim::ExecutionRecord& r) { return r.device_path == path; });
    const std::optional<sim::AuthorizingEntry> entry = sim::authorizing_db_entry(p);
    if (entry && (entry->offset != 0 || entry->signature_size != 0)) out->authorizing = entry;
    out->digests = tap_.digests;
    out->measured = recorder_.images.size() > measured_before;
    return std::nullopt;
  }

 private:
  // The driver rewrites the table in place at each acceptance that has an entry
  // to publish; zeroing it first tells this image's publication from an earlier one.
  void forget_authorizing_entry() {
    void* table = run_.platform().config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID);
    if (table != nullptr) std::memset(table, 0, sizeof(AUTHORIZING_DB_ENTRY_TABLE));
  }

  const VerifyOptions& options_;
  Run run_;
  sim::crypto::SignatureService service_;
  DigestTap tap_;
  sim::measure::Recorder recorder_;
  std::unique_ptr<OriginDevices> origin_;
  EFI_SECURITY2_ARCH_PROTOCOL* security2_ = nullptr;
};

json::Value verdict_json(const Verdict& v) {
  json::Value o = json::Value::object();
  o.set("image", json::Value::string(v.image));
  o.set("status", json::Value::string(sim::status_name(v.status)));
  o.set("allowed", json::Value::boolean(!EFI_ERROR(v.status)));
  json::Value records = json::Value::array();
  for (const sim::ExecutionRecord& r : v.records) records.push(execution_record_json(r));
  o.set("records", std::move(records));
  if (v.authorizing) {
    json::Value a = json::Value::object();
    a.set("offset", json::Value::number(v.authorizing->offset));
    a.set("signature_size", json::Value::number(v.authorizing->signature_size));
    o.set("authorizing_db_entry", std::move(a));
  } else {
    o.set("authorizing_db_entry", json::Value::null());
  }
  json::Value digests = json::Value::object();
  for (const auto& [algorithm, hex] : v.digests) digests.set(algorithm, json::Value::string(hex));
  o.set("digests", std::move(digests));
  o.set("measured", json::Value::boolean(v.measured));
  return o;
}

std::string verdict_text(const Verdict& v) {
  std::string out = v.image + ": " + sim::status_name(v.status) + "\n";
  for (const sim::ExecutionRecord& r : v.records) {
    out += "  record: action " + std::to_string(r.action) + " (" + sim::action_name(r.action) + ")\n";
    out += "    name: " + sim::to_utf8(r.name) + "\n";
    if (r.signature_list.empty()) {
      out += "    signature: none\n";
    } else {
      out += "    signature: " + describe_guid(r.signature_type) + " " +
             sim::hex(r.signature_data.data(), r.signature_data.size()) + "\n";
    }
  }
  // The driver records an entry only once: a refusal that added none repeats one
  // already in the table.
  if (EFI_ERROR(v.status) && v.records.empty() && v.path_recorded_before) out += "  no new record: the table already holds an identical entry\n";
  if (v.authorizing)
    out += "  authorized by the db entry at offset " + std::to_string(v.authorizing->offset) + " (SignatureSize " +
           std::to_string(v.authorizing->signature_size) + ")\n";
  // Every verification that lets an image run computes a digest or records a
  // finding: an image allowed with neither was let through unverified, by its
  // origin or with Secure Boot off.
  if (!EFI_ERROR(v.status) && v.digests.empty() && v.records.empty())
    out += "  not verified: firmware volume origin, or Secure Boot off and not in audit mode\n";
  for (const auto& [algorithm, hex] : v.digests) out += "  digest " + algorithm + ": " + hex + "\n";
  if (v.measured) out += "  measured: handed to the image measurement service\n";
  return out;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "dxe-host verify-image: %s\n", message.c_str());
  return 2;
}

int verify_image(const std::vector<std::string>& args) {
  const VerifyOptions options = parse(args);
  std::vector<std::pair<const char16_t*, Bytes>> databases;
  for (const Database& d : options.databases) {
    std::string why;
    const std::optional<DatabaseFile> file = read_database_file(d.path, &why);
    if (!file) return fail(d.option + " " + d.path + ": " + why);
    databases.emplace_back(d.name, file->lists);
  }
  std::vector<Bytes> images;
  for (const std::string& path : options.images) {
    std::optional<Bytes> image = read_whole_file(path);
    if (!image) return fail(path + ": cannot be read");
    images.push_back(std::move(*image));
  }

  Session session(options);
  if (const std::optional<std::string> error = session.start(databases)) return fail(*error);
  std::vector<Verdict> verdicts(images.size());
  for (size_t i = 0; i < images.size(); ++i)
    if (const std::optional<std::string> error = session.judge(options.images[i], images[i], &verdicts[i]))
      return fail(*error);

  bool all_allowed = true;
  json::Value list = json::Value::array();
  std::string text;
  for (const Verdict& v : verdicts) {
    all_allowed = all_allowed && !EFI_ERROR(v.status);
    list.push(verdict_json(v));
    text += verdict_text(v);
  }
  const std::string out = options.json ? json::write(list) + "\n" : text;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return all_allowed ? 0 : 1;
}

DXE_HOST_COMMAND(Command{
    "verify-image",
    "verify-image [--db FILE] [--dbx FILE] [--dbt FILE] [--secure-boot 0|1] [--audit-mode N] "
    "[--origin fv|option-rom|removable|fixed|unknown] [--native] [--json] [--images DIR] IMAGE...",
    "says what image-security-driver decides for each IMAGE under the given signature databases (FILE: "
    "EFI_SIGNATURE_LIST data, an efivarfs file or an EFI_VARIABLE_AUTHENTICATION_2 update, whose signature is not "
    "checked); exit 0: every image allowed, 1: one refused, 2: bad input or an unreadable file",
    verify_image});

}  // namespace
}  // namespace dxe_host
