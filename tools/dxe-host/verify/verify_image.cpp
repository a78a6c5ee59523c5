// dxe-host verify-image: what the security driver decides for given images under
// given signature databases. The shipped image-security-driver.efi (or, with
// --native, the linked driver) runs in the simulated platform with Secure Boot
// set up; each image goes to FileAuthentication with a device path of the chosen
// origin, and its status, records, authorizing db entry and digests are printed.
// The variables may come from a machine's efivarfs folder, images from whole ESP
// trees, and pending db/dbx/dbt updates are judged against: every image is then
// judged before and after them. Many images are judged in worker processes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/startup.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "common/uefi/verification_trigger.h"
#include "sim/crypto/signature_service.h"
#include "sim/image_execution_table.h"
#include "sim/measure/recorder.h"
#include "sim/text.h"
#include "tools/dxe-host/core/commands.h"
#include "tools/dxe-host/core/drivers.h"
#include "tools/dxe-host/core/json.h"
#include "tools/dxe-host/core/printable.h"
#include "tools/dxe-host/core/report_header.h"
#include "tools/dxe-host/core/run.h"
#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/verify/judge.h"
#include "tools/dxe-host/verify/reason.h"
#include "tools/dxe-host/verify/verify_image_efivars.h"
#include "tools/dxe-host/verify/verify_image_files.h"
#include "tools/dxe-host/verify/verify_image_origins.h"
#include "tools/dxe-host/verify/verify_image_records.h"
#include "tools/dxe-host/verify/verify_image_tree.h"
#include "tools/dxe-host/verify/verify_image_update.h"
#include "tools/dxe-host/verify/verify_image_workers.h"

namespace dxe_host {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kDriver = "image-security-driver";
// What the judging platform provides beyond the given variables, said in the report.
constexpr const char* kPlatformNote =
    "platform: the settle-skip HOB is provided, so the driver skips its start-up settle delay";
constexpr UINT32 kGlobalAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Database {
  const char16_t* name;
  std::string option;
  std::string path;
};

struct VerifyOptions {
  Options run;
  std::vector<Database> databases;
  std::optional<uint8_t> secure_boot;
  std::optional<uint8_t> audit_mode;
  std::string efivars;
  std::vector<std::string> updates;  // VAR=FILE, in order
  size_t jobs = 0;                   // 0: one per processor
  Origin origin = Origin::kFixed;
  bool json = false;
  std::string html;  // --html FILE: the verdict page
  std::vector<std::string> images;
};

uint8_t byte_value(const std::string& option, const std::string& text, unsigned highest) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value > highest)
    throw UsageError(option + " takes a number from 0 to " + std::to_string(highest) + " (got \"" + text + "\")");
  return static_cast<uint8_t>(value);
}

// The command line as given; options_from() checks it and fills VerifyOptions.
struct VerifyArguments {
  std::optional<std::string> db, dbx, dbt, efivars, secure_boot, audit_mode, origin, jobs, images_dir, html;
  std::vector<std::string> updates, images;
  bool native = false, json = false;
  const CLI::Option* database_options[3] = {};  // --db, --dbx, --dbt, in the order of kDatabaseNames
};

constexpr const char16_t* kDatabaseNames[3] = {u"db", u"dbx", u"dbt"};
constexpr const char* kDatabaseOptions[3] = {"--db", "--dbx", "--dbt"};

std::string nonempty(const std::optional<std::string>& value, const std::string& option, const char* what) {
  if (value->empty()) throw UsageError(option + " needs " + what);
  return *value;
}

VerifyOptions options_from(const CLI::App& command, const VerifyArguments& a) {
  VerifyOptions o;
  o.run.images_dir = a.images_dir ? nonempty(a.images_dir, "--images", "a folder") : default_images_dir("--images");
  StandardInput input;
  // The databases in the order given.
  const std::optional<std::string>* values[3] = {&a.db, &a.dbx, &a.dbt};
  for (const CLI::Option* given : command.parse_order())
    for (size_t k = 0; k < 3; ++k) {
      if (given != a.database_options[k]) continue;
      for (const Database& d : o.databases)
        if (d.option == kDatabaseOptions[k]) throw UsageError(d.option + " given twice");
      const std::string path = nonempty(*values[k], kDatabaseOptions[k], "a file");
      input.note(kDatabaseOptions[k], path);
      o.databases.push_back({kDatabaseNames[k], kDatabaseOptions[k], path});
    }
  if (a.secure_boot) o.secure_boot = byte_value("--secure-boot", *a.secure_boot, 1);
  if (a.audit_mode) o.audit_mode = byte_value("--audit-mode", *a.audit_mode, 255);
  if (a.origin) {
    const std::optional<Origin> origin = origin_by_name(*a.origin);
    if (!origin) throw UsageError("--origin must be " + origin_names() + " (got \"" + *a.origin + "\")");
    o.origin = *origin;
  }
  if (a.efivars) o.efivars = nonempty(a.efivars, "--efivars", "a folder");
  for (const std::string& update : a.updates) {
    const size_t equals = update.find('=');
    input.note("--apply-update", equals == std::string::npos ? update : update.substr(equals + 1));
    o.updates.push_back(update);
  }
  if (a.jobs) {
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(a.jobs->c_str(), &end, 10);
    if (a.jobs->empty() || *end != '\0' || jobs == 0 || jobs > 1024)
      throw UsageError("-j takes a number of workers from 1 to 1024 (got \"" + *a.jobs + "\")");
    o.jobs = jobs;
  }
  o.run.mode = a.native ? Mode::kNative : Mode::kLoader;
  o.json = a.json;
  if (a.html) o.html = nonempty(a.html, "--html", "a file");
  for (const std::string& image : a.images) input.note("IMAGE", image);
  o.images = a.images;
  if (o.images.empty()) throw UsageError("no IMAGE given");
  return o;
}

// One image's judgement under the name it was given.
struct Verdict : Judgement {
  std::string image;
};

// The variables of the platform the images are judged on: one world before the
// pending updates and one after them (the same when there are none).
struct World {
  std::optional<sim::Variable> db, dbx, dbt;
};

struct Plan {
  std::optional<sim::Variable> secure_boot, audit_mode;
  World before, after;
  bool updating = false;
  ImageList images;
  std::vector<std::optional<ImageBytes>> held;  // files named on their own, opened before any image is judged
};

class Session {
 public:
  explicit Session(const VerifyOptions& o)
      : options_(o), run_(o.run), service_(run_.platform(), false), tap_(service_), recorder_(run_.platform()) {}

  // Sets the platform up and starts the driver; a message when that failed.
  std::optional<std::string> start(const Plan& plan) {
    sim::Platform& p = run_.platform();
    // As the machine holds them: a variable it lacks is absent, and one without data too.
    const std::pair<const char16_t*, const std::optional<sim::Variable>*> globals[] = {
        {u"SecureBoot", &plan.secure_boot}, {u"AuditMode", &plan.audit_mode}};
    for (const auto& [name, value] : globals)
      if (*value && !(*value)->data.empty())
        p.variables.put(name, EFI_GLOBAL_VARIABLE, (*value)->attributes, (*value)->data);
    // A platform choice: the settle delay at start-up decides nothing about an
    // image, and in the loader each of its timer reads is a trapped instruction.
    p.hobs.add_guid(startup::kSettleSkipHobGuid, {});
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
      p.protocols.install(&trigger, verification_trigger::kProtocolGuid, nullptr);
      p.signal_event_group(sim::kEndOfDxeEventGroup);
    });
    if (!o.returned()) return std::string(kDriver) + ": " + o.describe();
    if (run_.locate(EFI_SECURITY2_ARCH_PROTOCOL_GUID) == nullptr)
      return std::string(kDriver) + " installed no Security2 protocol";
    return std::nullopt;
  }

  // The device path an image is handed over with.
  Bytes image_path(const ImageFile& file) const {
    return file.disk_path.empty() ? origin_->image_path(file.path) : origin_->image_path_on_disk(file.disk_path);
  }

  // One image through FileAuthentication in one world (0 before the updates, 1
  // after them), each world with its own image execution information table, as
  // two boots of the machine would have; a message when the driver faulted.
  std::optional<std::string> judge(const ImageFile& file, ImageBytes& image, const World& world, int number,
                                   Verdict* out) {
    sim::Platform& p = run_.platform();
    enter(world, number);
    const std::optional<std::string> error = judge_here(file, image, out);
    tables_[number] = p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID);
    return error;
  }

 private:
  std::optional<std::string> judge_here(const ImageFile& file, ImageBytes& image, Verdict* out) {
    const Witnesses seen{&service_, &tap_, &recorder_};
    const Bytes path = image_path(file);
    std::optional<Judgement> j;
    const sim::pe::Outcome o = run_.guarded([&] { j = judge_image(run_, seen, image.data(), image.size(), path); });
    if (!o.returned()) return file.path + ": " + o.describe();
    if (!j) return std::string(kDriver) + " installed no Security2 protocol";
    static_cast<Judgement&>(*out) = std::move(*j);
    out->image = file.path;
    return std::nullopt;
  }

  // The world's databases as variables and its image execution information table
  // as the installed one. A database without lists is no variable at all, as
  // SetVariable with no data leaves it: a zero-size "dbx" would read as
  // unreadable and revoke everything.
  void enter(const World& world, int number) {
    sim::Platform& p = run_.platform();
    const std::pair<const char16_t*, const std::optional<sim::Variable>*> databases[] = {
        {u"db", &world.db}, {u"dbx", &world.dbx}, {u"dbt", &world.dbt}};
    for (const auto& [name, value] : databases) {
      if (*value && !(*value)->data.empty())
        p.variables.put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, (*value)->attributes, (*value)->data);
      else
        p.variables.erase(name, EFI_IMAGE_SECURITY_DATABASE_GUID);
    }
    if (p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID) != tables_[number])
      (void)p.config_tables.install(EFI_IMAGE_SECURITY_DATABASE_GUID, tables_[number]);  // NULL: none yet
  }

  const VerifyOptions& options_;
  Run run_;
  sim::crypto::SignatureService service_;
  DigestTap tap_;
  sim::measure::Recorder recorder_;
  std::unique_ptr<OriginDevices> origin_;
  void* tables_[2] = {nullptr, nullptr};
};

json::Value verdict_json(const Verdict& v) {
  json::Value o = json::Value::object();
  // A name that is not UTF-8 keeps its bytes beside a readable form.
  o.set("image", json::Value::string(utf8_or_replaced(v.image)));
  if (!is_utf8(v.image)) o.set("image_bytes", json::Value::string(sim::hex(v.image.data(), v.image.size())));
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
  std::string out = printable(v.image) + ": " + sim::status_name(v.status) + "\n";
  for (const sim::ExecutionRecord& r : v.records) {
    out += "  record: action " + std::to_string(r.action) + " (" + sim::action_name(r.action) + ")\n";
    out += "    name: " + printable(sim::to_utf8(r.name)) + "\n";
    if (r.signature_list.empty()) {
      out += "    signature: none\n";
    } else {
      out += "    signature: " + describe_guid(r.signature_type) + " " +
             sim::hex(r.signature_data.data(), r.signature_data.size()) + "\n";
    }
  }
  // The driver records an entry only once: a refusal that added none repeats one
  // already in the table.
  if (EFI_ERROR(v.status) && v.records.empty() && v.earlier)
    out += "  no new record: the table already holds an identical entry\n";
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
  std::fprintf(stderr, "dxe-host verify-image: %s\n", printable(message).c_str());
  return 2;
}

void warn(const std::string& message) {
  std::fprintf(stderr, "dxe-host verify-image: warning: %s\n", printable(message).c_str());
}

std::string reason(const Verdict& v, const World& w) {
  JudgedUnder databases;
  if (w.db) databases.db = w.db->data;
  if (w.dbx) databases.dbx = w.dbx->data;
  return reason_words(v, databases);
}

const char* verdict_word(bool allowed) { return allowed ? "allowed" : "refused"; }

Outcome outcome_of(const Verdict& before, const Verdict& after, const World& world) {
  Outcome o;
  o.allowed_before = !EFI_ERROR(before.status);
  o.allowed_after = !EFI_ERROR(after.status);
  o.reason = reason(after, world);
  o.text = verdict_text(after);
  json::Value v = verdict_json(after);
  v.set("verdict_before", json::Value::string(verdict_word(o.allowed_before)));
  v.set("verdict_after", json::Value::string(verdict_word(o.allowed_after)));
  v.set("reason", json::Value::string(o.reason));
  o.json = json::write(v);
  return o;
}

// One worker's share: a platform of its own, the driver started once, and each
// image judged before and (when updating) after the updates.
std::optional<std::string> judge_share(const VerifyOptions& options, Plan& plan, const std::vector<size_t>& share,
                                       const std::function<void(size_t, Outcome)>& emit) {
  Session session(options);
  if (const std::optional<std::string> error = session.start(plan)) return error;
  for (size_t index : share) {
    const ImageFile& file = plan.images.files[index];
    std::optional<ImageBytes> image;
    if (plan.held[index]) {
      image = std::move(plan.held[index]);  // each image is judged once in a process
    } else {
      std::string why;
      image = ImageBytes::open(file.path, &why);
      if (!image) return file.path + ": " + why;
    }
    Verdict before, after;
    if (std::optional<std::string> error = session.judge(file, *image, plan.before, 0, &before)) return error;
    if (plan.updating) {
      if (std::optional<std::string> error = session.judge(file, *image, plan.after, 1, &after)) return error;
    } else {
      after = before;
    }
    // A verdict only on bytes that were the file's all along.
    if (std::string why; image->changed(&why)) return file.path + ": " + why;
    emit(index, outcome_of(before, after, plan.updating ? plan.after : plan.before));
  }
  return std::nullopt;
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width - text.size() + 2, ' ');
}

// The table of every image, then the summary.
std::string summary_text(const Plan& plan, const std::vector<Outcome>& outcomes) {
  size_t width = 5;
  std::vector<std::string> names;
  for (const ImageFile& f : plan.images.files) names.push_back(printable(f.path));
  for (const std::string& name : names) width = std::max(width, name.size());
  std::string out = "\n" + padded("image", width) + padded("before", 7) + padded("after", 7) + "reason\n";
  size_t refused = 0;
  std::vector<std::string> newly_refused;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    out += padded(names[i], width) + padded(verdict_word(o.allowed_before), 7) +
           padded(verdict_word(o.allowed_after), 7) + o.reason + "\n";
    if (!o.allowed_after) ++refused;
    if (o.allowed_before && !o.allowed_after) newly_refused.push_back(names[i]);
  }
  const size_t total = outcomes.size();
  out += "\n" + std::to_string(total) + (total == 1 ? " image: " : " images: ") + std::to_string(total - refused) +
         " allowed, " + std::to_string(refused) + " refused";
  if (plan.updating) out += " after the updates";
  if (plan.images.skipped != 0)
    out += "; " + std::to_string(plan.images.skipped) +
           " other file(s) below the folders skipped (no \"MZ\", or symlinks)";
  out += "\n";
  if (plan.updating) {
    out += "the updates would newly refuse " + std::to_string(newly_refused.size()) + " of " + std::to_string(total) +
           (total == 1 ? " image" : " images") + (newly_refused.empty() ? "\n" : ":\n");
    for (const std::string& path : newly_refused) out += "  " + path + "\n";
  }
  return out;
}

// The variables before the updates: the efivarfs folder, then the single options.
std::optional<std::string> machine_variables(const VerifyOptions& options, Plan* plan,
                                             std::vector<std::string>* notes) {
  MachineVariables machine;
  if (!options.efivars.empty()) {
    if (std::optional<std::string> error = read_efivars(options.efivars, &machine, notes)) return error;
  } else {
    machine.secure_boot = sim::Variable{kGlobalAttributes, {1}};
    machine.audit_mode = sim::Variable{kGlobalAttributes, {0}};
  }
  if (options.secure_boot) machine.secure_boot = sim::Variable{kGlobalAttributes, {*options.secure_boot}};
  if (options.audit_mode) machine.audit_mode = sim::Variable{kGlobalAttributes, {*options.audit_mode}};
  for (const Database& d : options.databases) {
    std::string why;
    const std::optional<DatabaseFile> file = read_database_file(d.path, &why);
    if (!file) return d.option + " " + d.path + ": " + why;
    const sim::Variable value{kDatabaseAttributes, file->lists};
    if (d.option == "--db") machine.db = value;
    if (d.option == "--dbx") machine.dbx = value;
    if (d.option == "--dbt") machine.dbt = value;
  }
  plan->secure_boot = machine.secure_boot;
  plan->audit_mode = machine.audit_mode;
  plan->before = World{machine.db, machine.dbx, machine.dbt};
  return std::nullopt;
}

// Every update read and applied in order; what each did, for the report (a
// line each, and a member each of the JSON report's "updates").
std::optional<std::string> apply_updates(const VerifyOptions& options, Plan* plan, std::vector<std::string>* lines,
                                         json::Value* updates_json) {
  std::vector<Update> updates;
  for (const std::string& argument : options.updates) {
    std::string why;
    std::optional<Update> u = read_update(argument, &why);
    if (!u) return why;
    updates.push_back(std::move(*u));
  }
  plan->after = plan->before;
  plan->updating = !updates.empty();
  for (const Update& u : updates) {
    std::optional<sim::Variable>& slot = u.variable == "db"    ? plan->after.db
                                         : u.variable == "dbx" ? plan->after.dbx
                                                               : plan->after.dbt;
    AppendCounts counts;
    const Bytes base = slot ? slot->data : Bytes();
    Bytes data = append_signature_lists(base, u.lists, &counts);
    slot = sim::Variable{slot ? slot->attributes : kDatabaseAttributes, std::move(data)};
    lines->push_back(
        "update " + u.variable + " += " + u.path + " (" +
        (u.authenticated ? "an authenticated variable update, whose signature is not checked" : "signature lists") +
        "): " + std::to_string(counts.entries) + " entries appended in " + std::to_string(counts.lists) + " list(s), " +
        std::to_string(counts.present) + " already present");
    json::Value j = json::Value::object();
    j.set("variable", json::Value::string(u.variable));
    j.set("file", json::Value::string(utf8_or_replaced(u.path)));
    j.set("form", json::Value::string(u.authenticated ? "authenticated_update" : "signature_lists"));
    j.set("entries_appended", json::Value::number(counts.entries));
    j.set("lists_appended", json::Value::number(counts.lists));
    j.set("entries_already_present", json::Value::number(counts.present));
    updates_json->push(std::move(j));
  }
  return std::nullopt;
}

// The JSON report: every image, the summary of the table, and the updates.
json::Value report_json(const Plan& plan, const std::vector<Outcome>& outcomes, json::Value images,
                        json::Value updates) {
  json::Value root = report_object("verify_image");
  root.set("images", std::move(images));
  size_t allowed_before = 0, allowed_after = 0;
  json::Value newly_refused = json::Value::array();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    allowed_before += outcomes[i].allowed_before ? 1 : 0;
    allowed_after += outcomes[i].allowed_after ? 1 : 0;
    if (outcomes[i].allowed_before && !outcomes[i].allowed_after)
      newly_refused.push(json::Value::string(utf8_or_replaced(plan.images.files[i].path)));
  }
  json::Value summary = json::Value::object();
  summary.set("images", json::Value::number(outcomes.size()));
  summary.set("allowed_before", json::Value::number(allowed_before));
  summary.set("refused_before", json::Value::number(outcomes.size() - allowed_before));
  summary.set("allowed_after", json::Value::number(allowed_after));
  summary.set("refused_after", json::Value::number(outcomes.size() - allowed_after));
  summary.set("updating", json::Value::boolean(plan.updating));
  summary.set("newly_refused", std::move(newly_refused));
  summary.set("skipped", json::Value::number(plan.images.skipped));
  root.set("summary", std::move(summary));
  root.set("updates", std::move(updates));
  return root;
}

int verify_image(const VerifyOptions& options) {
  Plan plan;
  std::vector<std::string> warnings, update_lines;
  json::Value updates_json = json::Value::array();
  if (std::optional<std::string> error = machine_variables(options, &plan, &warnings)) return fail(*error);
  if (std::optional<std::string> error = apply_updates(options, &plan, &update_lines, &updates_json))
    return fail(*error);
  if (std::optional<std::string> error = collect_images(options.images, &plan.images)) return fail(*error);
  plan.held.resize(plan.images.files.size());
  for (size_t i = 0; i < plan.images.files.size(); ++i) {
    if (!plan.images.files[i].disk_path.empty()) continue;
    std::string why;
    std::optional<ImageBytes> image = ImageBytes::open(plan.images.files[i].path, &why);
    if (!image) return fail(plan.images.files[i].path + ": " + why);
    plan.images.files[i].size = image->size();
    plan.held[i] = std::move(image);
  }
  for (const std::string& w : warnings) warn(w);

  std::vector<Outcome> outcomes;
  if (!plan.images.files.empty()) {
    // Images handed over with the same device path stay in one worker, in order
    // (the driver records a finding once per path and signature list). Images of
    // firmware volume origin are never recorded: each can go anywhere.
    std::vector<Bytes> keys;
    std::vector<uint64_t> sizes;
    {
      sim::Platform scratch;
      const bool fv = options.origin == Origin::kFirmwareVolume;
      const OriginDevices paths(scratch, fv ? Origin::kUnknown : options.origin);
      for (const ImageFile& f : plan.images.files) {
        keys.push_back(fv                    ? Bytes(f.path.begin(), f.path.end())
                       : f.disk_path.empty() ? paths.image_path(f.path)
                                             : paths.image_path_on_disk(f.disk_path));
        sizes.push_back(f.size);
      }
    }
    const size_t jobs = options.jobs != 0 ? options.jobs : processor_count();
    const std::vector<std::vector<size_t>> shares = plan_shares(keys, sizes, jobs);
    const JudgeShare judge = [&](const std::vector<size_t>& share, const std::function<void(size_t, Outcome)>& emit) {
      return judge_share(options, plan, share, emit);
    };
    if (std::optional<std::string> error =
            judge_shares(shares, plan.images.files.size(), judge, !options.json, &outcomes))
      return fail(*error);
  }

  bool all_allowed = true, newly_refused = false;
  std::string text;
  for (const std::string& line : update_lines) text += printable(line) + "\n";
  if (!update_lines.empty()) text += "\n";
  json::Value list = json::Value::array();
  for (const Outcome& o : outcomes) {
    all_allowed = all_allowed && o.allowed_after;
    newly_refused = newly_refused || (o.allowed_before && !o.allowed_after);
    if (options.json || !options.html.empty()) list.push(json::parse(o.json, "a worker's result"));
    text += o.text;
  }
  std::string out;
  const json::Value report = report_json(plan, outcomes, std::move(list), std::move(updates_json));
  if (!options.html.empty()) html::write_page(options.html, html::verify_page(report));
  if (options.json) {
    for (const std::string& line : update_lines)
      std::fprintf(stderr, "dxe-host verify-image: %s\n", printable(line).c_str());
    std::fprintf(stderr, "dxe-host verify-image: %s\n", kPlatformNote);
    out = json::write(report) + "\n";
  } else {
    out = text + summary_text(plan, outcomes) + kPlatformNote + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (plan.updating) return newly_refused ? 1 : 0;
  return all_allowed ? 0 : 1;
}

std::function<int()> define(CLI::App& command) {
  auto a = std::make_shared<VerifyArguments>();
  command
      .add_option("IMAGE|FOLDER", a->images,
                  "an image to judge (- reads it from standard input), or a folder: every file below it that "
                  "begins with \"MZ\", on the disk at its path below the folder")
      ->type_name("FILE");
  command
      .add_option("--efivars", a->efivars,
                  "read SecureBoot, AuditMode, db, dbx and dbt from an efivarfs folder (a variable it lacks is "
                  "absent; the single options override it)")
      ->type_name("DIR");
  const char* database_help[3] = {"the signature database db", "the forbidden signature database dbx",
                                  "the time stamp signature database dbt"};
  std::optional<std::string>* databases[3] = {&a->db, &a->dbx, &a->dbt};
  for (size_t k = 0; k < 3; ++k)
    a->database_options[k] =
        command
            .add_option(kDatabaseOptions[k], *databases[k],
                        std::string(database_help[k]) +
                            ": EFI_SIGNATURE_LIST data, an efivarfs file or an EFI_VARIABLE_AUTHENTICATION_2 update "
                            "(its signature is not checked); - reads it from standard input")
            ->type_name("FILE");
  command.add_option("--secure-boot", a->secure_boot, "the SecureBoot variable (default 1)")->type_name("0|1");
  command.add_option("--audit-mode", a->audit_mode, "the AuditMode variable (default 0)")->type_name("N");
  command
      .add_option("--apply-update", a->updates,
                  "append signature lists or an authenticated update to the variable, as firmware does, and judge "
                  "every image before and after; repeatable, applied in order")
      ->type_name("db|dbx|dbt=FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);  // one value each time, so IMAGE names after it stay images
  command.add_option("-j,--jobs", a->jobs, "judge in N worker processes (default: one per processor)")->type_name("N");
  command.add_option("--origin", a->origin, "where the images come from, as their device path says (default fixed)")
      ->type_name("fv|option-rom|removable|fixed|unknown");
  command.add_flag("--native", a->native, "run the natively linked driver instead of the shipped image");
  command.add_flag("--json", a->json, "print the report as JSON");
  command.add_option("--html", a->html, "also write the verdict table as one self-contained HTML page")
      ->type_name("FILE");
  command.add_option("--images", a->images_dir, "take image-security-driver.efi from DIR instead of the tool's own")
      ->type_name("DIR");
  return [a, &command] { return verify_image(options_from(command, *a)); };
}

DXE_HOST_COMMAND(Command{
    "verify-image",
    "says what image-security-driver decides for each image under given signature databases",
    {"Starts image-security-driver in the simulated platform with SecureBoot and AuditMode set, the given "
     "signature databases as db, dbx and dbt and End of DXE signalled, and hands each IMAGE to FileAuthentication "
     "from a device path of the given origin. For each image it prints the status the firmware would return, the "
     "image execution information records, the authorizing db entry, the digests and whether it was measured; a "
     "table of verdicts with the reason in words ends the report. A folder without any image is refused; --html "
     "writes the verdict table as one self-contained page.",
     "Exit 0: every image allowed (with updates: none newly refused); 1: one refused (newly refused); 2: bad "
     "input or an unreadable file."},
    define});

}  // namespace
}  // namespace dxe_host
