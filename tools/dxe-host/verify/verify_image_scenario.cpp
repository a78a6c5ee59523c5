// Secure Boot in dxe-host boot scenarios: the signature service and the
// databases as a platform section, the measurement service arriving as a step,
// and images (real files) handed to FileAuthentication with a device path of a
// given origin, reported with their image execution records and measurement.
//
//   "platform": {"secure_boot": {"db": {"file": "secure-boot/db.esl"}, "dbx": {...}, "secure_boot": 1,
//                                "audit_mode": 0, "tpm12": false}}
//   {"do": "secure_boot.measurement_service"}
//   {"do": "secure_boot.authenticate", "image": {"file": "secure-boot/signed.efi"}, "origin": "fixed"}
#include <cstdio>
#include <memory>
#include <optional>

#include "common/uefi/image_measurement.h"
#include "common/uefi/security_arch.h"
#include "common/uefi/signature.h"
#include "common/uefi/signature_service.h"
#include "common/uefi/tcg.h"
#include "sim/crypto/signature_service.h"
#include "sim/image_execution_table.h"
#include "sim/measure/recorder.h"
#include "sim/text.h"
#include "tools/dxe-host/core/registry.h"
#include "tools/dxe-host/verify/judge.h"
#include "tools/dxe-host/verify/verify_image_origins.h"
#include "tools/dxe-host/verify/verify_image_records.h"

namespace dxe_host {
namespace {

constexpr UINT32 kGlobalAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// What the section and the steps set up, kept for the run.
struct SecureBootPlatform {
  std::unique_ptr<sim::crypto::SignatureService> service;
  std::unique_ptr<sim::measure::Recorder> measurement;
  std::vector<std::pair<Origin, std::unique_ptr<OriginDevices>>> origins;
  std::vector<std::shared_ptr<std::vector<uint8_t>>> held;  // images and paths the driver was given

  OriginDevices& devices(sim::Platform& p, Origin origin) {
    for (auto& [o, d] : origins)
      if (o == origin) return *d;
    origins.emplace_back(origin, std::make_unique<OriginDevices>(p, origin));
    return *origins.back().second;
  }
};

// Names for the reports (a GUID in parentheses is copied as it is).
DXE_HOST_GUID_NAME("SIGNATURE_SERVICE_PROTOCOL", "signature service", (SIGNATURE_SERVICE_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("IMAGE_MEASUREMENT_PROTOCOL", "image measurement", (IMAGE_MEASUREMENT_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_TCG_PROTOCOL", "TCG", (EFI_TCG_PROTOCOL_GUID));
DXE_HOST_GUID_NAME("EFI_IMAGE_SECURITY_DATABASE_GUID", "image security database", (EFI_IMAGE_SECURITY_DATABASE_GUID));
DXE_HOST_GUID_NAME("EFI_CERT_SHA256_GUID", "SHA-256", (EFI_CERT_SHA256_GUID));
DXE_HOST_GUID_NAME("EFI_CERT_SHA384_GUID", "SHA-384", (EFI_CERT_SHA384_GUID));
DXE_HOST_GUID_NAME("EFI_CERT_SHA512_GUID", "SHA-512", (EFI_CERT_SHA512_GUID));
DXE_HOST_GUID_NAME("EFI_CERT_X509_GUID", "X.509", (EFI_CERT_X509_GUID));

SecureBootPlatform& secure_boot(Run& run) { return run.state<SecureBootPlatform>(); }

PlatformAction prepare_platform(const Args& platform) {
  const Args section = platform.object("secure_boot");
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> databases;
  for (const char* name : {"db", "dbx", "dbt"})
    if (section.has(name)) databases.emplace_back(sim::ucs2_from_utf8_lossy(name), section.bytes(name));
  const uint64_t enforced = section.u64_or("secure_boot", 1);
  const uint64_t audit_mode = section.u64_or("audit_mode", 0);
  if (enforced > 1) section.fail_at("secure_boot", "must be 0 or 1");
  if (audit_mode > 255) section.fail_at("audit_mode", "must be 0 to 255");
  const bool tpm12 = section.boolean_or("tpm12", false);
  section.done();
  return [=](Run& run) {
    sim::Platform& p = run.platform();
    p.variables.put(u"SecureBoot", EFI_GLOBAL_VARIABLE, kGlobalAttributes, {static_cast<uint8_t>(enforced)});
    p.variables.put(u"AuditMode", EFI_GLOBAL_VARIABLE, kGlobalAttributes, {static_cast<uint8_t>(audit_mode)});
    // Empty data is no variable (see verify-image): an empty "dbx" revokes nothing.
    for (const auto& [name, lists] : databases)
      if (!lists.empty()) p.variables.put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, lists);
    secure_boot(run).service = std::make_unique<sim::crypto::SignatureService>(p);
    if (tpm12) sim::measure::install_tcg_presence(p);
  };
}

DXE_HOST_PLATFORM_SECTION(PlatformSection{
    "secure_boot", "the signature service, \"db\"/\"dbx\"/\"dbt\" data, \"secure_boot\", \"audit_mode\", \"tpm12\"",
    prepare_platform, 45});

StepAction prepare_measurement_service(const Args& args) {
  args.done();
  return [](Run& run) {
    SecureBootPlatform& s = secure_boot(run);
    if (!s.measurement) s.measurement = std::make_unique<sim::measure::Recorder>(run.platform());
    return StepResult::text("installed").line("the image measurement service records what it is given");
  };
}

DXE_HOST_STEP(StepKind{"secure_boot.measurement_service",
                       "installs the platform's image measurement service (a recorder)",
                       prepare_measurement_service,
                       {}});

std::string record_line(const sim::ExecutionRecord& r) {
  std::string line = "record: action " + std::to_string(r.action) + " (" + sim::action_name(r.action) + ")";
  if (!r.signature_list.empty())
    line += ", " + describe_guid(r.signature_type) + " " + sim::hex(r.signature_data.data(), r.signature_data.size());
  return line;
}

StepAction prepare_authenticate(const Args& args) {
  const std::vector<uint8_t> image = args.bytes("image");
  const std::string origin_name = args.string_or("origin", "fixed");
  const std::optional<Origin> origin = origin_by_name(origin_name);
  if (!origin) args.fail_at("origin", "must be " + origin_names());
  if (*origin == Origin::kFirmwareVolume)
    args.fail_at("origin", "fv needs its volume before the driver starts: use security.file_authentication");
  args.done();
  return [=](Run& run) {
    sim::Platform& p = run.platform();
    SecureBootPlatform& s = secure_boot(run);
    auto buffer = std::make_shared<std::vector<uint8_t>>(image);
    auto path = std::make_shared<std::vector<uint8_t>>(s.devices(p, *origin).image_path("image.efi"));
    const Witnesses seen{s.service.get(), nullptr, s.measurement.get()};
    const std::optional<Judgement> j = judge_image(run, seen, buffer->data(), buffer->size(), *path);
    if (!j) return StepResult::not_built("no Security2 protocol is published");
    s.held.push_back(buffer);
    s.held.push_back(path);
    StepResult result = StepResult::of_status(j->status);
    result.line("image of " + std::to_string(buffer->size()) + " bytes, " + origin_name + " origin");
    json::Value records = json::Value::array();
    for (const sim::ExecutionRecord& r : j->records) {
      result.line(record_line(r));
      records.push(execution_record_json(r));
    }
    result.detail("records", std::move(records));
    const bool measured = j->measured;
    if (measured) {
      const sim::measure::ImageCall& call = s.measurement->images.back();
      char base[24];
      std::snprintf(base, sizeof base, "0x%llX", static_cast<unsigned long long>(call.link_time_base));
      result.line("measured: link-time base " + std::string(base) + ", subsystem " + std::to_string(call.subsystem) +
                  ", " + std::to_string(s.measurement->disks.size()) + " boot disk(s) measured so far");
    }
    result.detail("measured", json::Value::boolean(measured));
    return result;
  };
}

DXE_HOST_STEP(StepKind{"secure_boot.authenticate",
                       "hands an \"image\" (data, e.g. {\"file\": ...}) to Security2 FileAuthentication with a device "
                       "path of the \"origin\" (fixed, removable, option-rom, unknown) and reports its records",
                       prepare_authenticate,
                       {"image", "origin"}});

DXE_HOST_AREA("secure_boot");

}  // namespace
}  // namespace dxe_host
