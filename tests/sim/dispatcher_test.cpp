// The DXE dispatcher: which driver files start, in which order, what each
// waits for, what it refuses to start, and the Security protocols asked before
// each image once they are there.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/uefi/security_arch.h"
#include "sim/bytes.h"
#include "sim/device_path_builder.h"
#include "sim/dxe/dispatcher.h"
#include "sim/firmware_volume.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace {

// The two volume GUIDs differ only in the last byte, so a path built for the wrong volume still
// fails the comparison.
constexpr EFI_GUID kVolume = {0x5EC0F1A1, 0, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x90}};
constexpr EFI_GUID kOtherVolume = {0x5EC0F1A1, 0, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x91}};
constexpr EFI_GUID kP = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kQ = {0xB0B0B0B0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Puts n in both the first field and the last byte, so each driver number gets its own file name:
// 3 gives 0xF11E0003 with a final 3.
EFI_GUID file_guid(uint8_t n) { return {0xF11E0000u + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, n}}; }

// Builds an expression that is true once every listed protocol is installed. An empty list becomes
// TRUE END, because END alone leaves no value and would be refused.
std::vector<uint8_t> expression(std::initializer_list<const EFI_GUID*> all_of) {
  std::vector<uint8_t> e;
  if (all_of.size() == 0) e.push_back(sim::EFI_DEP_TRUE);
  for (const EFI_GUID* g : all_of) {
    sim::depex_push(e, *g);
    // A single PUSH is 17 bytes, so a larger size means two values are on the stack and can be
    // joined. For P and Q the size goes 17, then 34, then 35 with the AND, and END makes it 36.
    if (e.size() > 17) sim::depex_op(e, sim::EFI_DEP_AND);
  }
  sim::depex_op(e, sim::EFI_DEP_END);
  return e;
}

// Widens each character to two bytes, low byte first, and ends with a two-byte zero, so "driver1"
// takes 16 bytes. This works for plain ASCII names only.
std::vector<uint8_t> ui(const std::string& name) {
  std::vector<uint8_t> out;
  for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

// A driver file; its PE32 section holds its own name, so a test knows which
// image the Security protocol was handed.
sim::FvFile driver(uint8_t n, const std::vector<uint8_t>& depex, bool with_depex = true) {
  sim::FvFile f{file_guid(n), {}, EFI_FV_FILETYPE_DRIVER};
  // Leaving the section out is not the same as passing an empty expression: a file without the
  // section gets the default wait for the architectural protocols.
  if (with_depex) f.sections.push_back({EFI_SECTION_DXE_DEPEX, depex});
  // The third byte carries the driver number. Both the starter and the fake Security2 protocol
  // read it back at index 2, so the layout has to stay the same in all three places.
  f.sections.push_back({EFI_SECTION_PE32, {'M', 'Z', n}});
  f.sections.push_back({EFI_SECTION_USER_INTERFACE, ui("driver" + std::to_string(n))});
  return f;
}

// What each started image does: install protocols on a new handle.
struct Starter {
  sim::Platform& p;
  // Keyed by driver number, the GUIDs that driver installs when it starts.
  std::map<uint8_t, std::vector<EFI_GUID>> installs = {};
  std::vector<std::string> started = {};

  // The returned function captures `this`, so the Starter has to stay alive and in place for as
  // long as the dispatcher may call it.
  sim::StartDriverFile callback() {
    return [this](const sim::DriverFile& f, EFI_HANDLE* image, std::string*) {
      started.push_back(f.ui_name);
      *image = p.protocols.new_handle();
      // Indexing the map adds an empty list for a driver with no entry, so such a driver starts
      // and installs nothing.
      for (const EFI_GUID& g : installs[f.image[2]]) {
        EFI_HANDLE h = nullptr;
        (void)p.protocols.install(&h, g, nullptr);
      }
      return EFI_SUCCESS;
    };
  }
};

std::vector<std::string> outcomes(const std::vector<sim::DispatchEntry>& entries) {
  std::vector<std::string> out;
  for (const sim::DispatchEntry& e : entries) {
    // The outcome's numeric value is used as the index, so these names must stay in the order of
    // the DispatchOutcome values.
    static const char* const kNames[] = {"started", "refused", "unusable", "waiting"};
    out.push_back(std::string(kNames[static_cast<int>(e.outcome)]) + " " + e.file.ui_name);
  }
  return out;
}

TEST(Dispatcher, StartsInVolumeOrderAndLooksAgainAfterEachStart) {
  sim::Platform p;
  // driver1 needs P, which driver3 installs; driver2 needs Q, which driver1 installs.
  sim::FirmwareVolume::install(p, kVolume,
                               {driver(1, expression({&kP})), driver(2, expression({&kQ})), driver(3, expression({}))});
  sim::FirmwareVolume::install(p, kOtherVolume, {driver(4, expression({}))});
  Starter s{p};
  s.installs[3] = {kP};
  s.installs[1] = {kQ};
  const auto entries = sim::dispatch(p, s.callback());
  EXPECT_EQ(s.started, (std::vector<std::string>{"driver3", "driver1", "driver2", "driver4"}));
  EXPECT_EQ(outcomes(entries),
            (std::vector<std::string>{"started driver3", "started driver1", "started driver2", "started driver4"}));
  EXPECT_FALSE(entries[0].authenticated);
  // The volume handle and the file's path as a DXE core gives them.
  EXPECT_EQ(entries[0].file.volume, p.protocols.handles_with(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID).front());
  EXPECT_EQ(entries[0].file.device_path, sim::PathBuilder().fv(kVolume).fv_file(file_guid(3)).end());
}

TEST(Dispatcher, LeftoversSayWhatTheyWaitForAndStartOnALaterCall) {
  sim::Platform p;
  sim::FirmwareVolume::install(p, kVolume,
                               {driver(1, expression({&kP, &kQ})), driver(2, expression({})), driver(3, {}, false)});
  Starter s{p};
  auto entries = sim::dispatch(p, s.callback());
  ASSERT_EQ(outcomes(entries), (std::vector<std::string>{"started driver2", "waiting driver1", "waiting driver3"}));
  ASSERT_EQ(entries[1].waiting_for.size(), 2u);
  EXPECT_TRUE(guid_equal(entries[1].waiting_for[0], kP));
  EXPECT_TRUE(guid_equal(entries[1].waiting_for[1], kQ));
  // A file without an expression waits for every architectural protocol.
  EXPECT_EQ(entries[2].waiting_for.size(), sim::all_architectural_protocols().size());

  EFI_HANDLE h = nullptr;
  (void)p.protocols.install(&h, kP, nullptr);
  (void)p.protocols.install(&h, kQ, nullptr);
  entries = sim::dispatch(p, s.callback());
  EXPECT_EQ(outcomes(entries), (std::vector<std::string>{"started driver1", "waiting driver3"}));
  EXPECT_EQ(s.started, (std::vector<std::string>{"driver2", "driver1"}));  // driver2 not started twice
}

TEST(Dispatcher, UnusableFilesAreReportedAndNeverStarted) {
  sim::Platform p;
  sim::FvFile no_image{file_guid(1), {{EFI_SECTION_DXE_DEPEX, expression({})}}, EFI_FV_FILETYPE_DRIVER};
  sim::FvFile application = driver(4, expression({}));
  application.type = EFI_FV_FILETYPE_APPLICATION;
  sim::FirmwareVolume::install(
      p, kVolume, {no_image, driver(2, {sim::EFI_DEP_AND, sim::EFI_DEP_END}), application, driver(5, expression({}))});
  Starter s{p};
  sim::StartDriverFile fails = [](const sim::DriverFile&, EFI_HANDLE*, std::string* why) {
    *why = "cannot be loaded: bad image";
    return EFI_LOAD_ERROR;
  };
  const auto entries = sim::dispatch(p, fails);
  ASSERT_EQ(entries.size(), 3u);  // the application is no driver file
  EXPECT_EQ(entries[0].why, "no PE32 section");
  EXPECT_EQ(entries[1].why, "dependency expression refused: AND at offset 0 needs two values");
  EXPECT_EQ(entries[2].outcome, sim::DispatchOutcome::kUnusable);
  EXPECT_EQ(entries[2].why, "cannot be loaded: bad image");
  EXPECT_TRUE(sim::dispatch(p, s.callback()).empty());
  EXPECT_TRUE(s.started.empty());
}

// The DXE a-priori file: a freeform file whose RAW section lists file names.
sim::FvFile apriori(const std::vector<uint8_t>& names, bool raw_section = true) {
  sim::FvFile f{sim::kDxeAprioriFile, {}, EFI_FV_FILETYPE_FREEFORM};
  f.sections.push_back({raw_section ? EFI_SECTION_RAW : EFI_SECTION_USER_INTERFACE, names});
  return f;
}

std::vector<uint8_t> names_of(std::initializer_list<uint8_t> files) {
  std::vector<uint8_t> out;
  for (uint8_t n : files) sim::append_guid(out, file_guid(n));
  return out;
}

// The files an a-priori file names start first, in its order, whatever their
// expressions say; then the rest by their expressions. A second volume's list is
// followed when that volume is first seen.
TEST(Dispatcher, AprioriFilesStartFirstInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<sim::FvFile> files;
    std::vector<std::string> outcomes;
    std::string why = "";  // of the first unusable entry
  };
  std::vector<uint8_t> ragged = names_of({3});
  ragged.push_back(0);
  const Case cases[] = {
      {"listed files first, in list order",
       {driver(1, expression({})), driver(2, expression({})), driver(3, expression({})), apriori(names_of({3, 2}))},
       {"started driver3", "started driver2", "started driver1"}},
      {"a listed file's expression is not evaluated",
       {driver(1, expression({&kP})), driver(2, expression({})), apriori(names_of({1}))},
       {"started driver1", "started driver2"}},
      {"a name listed twice starts once",
       {driver(1, expression({})), driver(2, expression({})), apriori(names_of({2, 2}))},
       {"started driver2", "started driver1"}},
      {"a listed name the volume lacks is unusable",
       {driver(1, expression({})), apriori(names_of({9, 1}))},
       {"unusable ", "started driver1"},
       "named by the a-priori file, but the volume holds no driver file of that name"},
      {"a list that is not whole names is not followed",
       {driver(1, expression({&kP})), driver(2, expression({})), apriori(ragged)},
       {"unusable ", "started driver2", "waiting driver1"},
       "a-priori list of 17 bytes is not a whole number of file names"},
      {"an a-priori file without a RAW section is not followed",
       {driver(1, expression({})), apriori(names_of({1}), false)},
       {"unusable ", "started driver1"},
       "a-priori file without a RAW section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Platform p;
    sim::FirmwareVolume::install(p, kVolume, c.files);
    Starter s{p};
    const auto entries = sim::dispatch(p, s.callback());
    EXPECT_EQ(outcomes(entries), c.outcomes);
    for (const sim::DispatchEntry& e : entries)
      if (e.outcome == sim::DispatchOutcome::kUnusable) {
        EXPECT_EQ(e.why, c.why);
        break;
      }
  }
}

TEST(Dispatcher, AprioriFileOfEachVolumeAndTheFlagOfItsEntries) {
  sim::Platform p;
  sim::FirmwareVolume::install(p, kVolume, {driver(1, expression({})), driver(2, expression({}))});
  sim::FirmwareVolume::install(p, kOtherVolume, {driver(3, expression({&kQ})), apriori(names_of({3}))});
  Starter s{p};
  const auto entries = sim::dispatch(p, s.callback());
  // Both volumes are seen at the first pass: every a-priori file comes first.
  EXPECT_EQ(outcomes(entries), (std::vector<std::string>{"started driver3", "started driver1", "started driver2"}));
  EXPECT_TRUE(entries[0].apriori);
  EXPECT_FALSE(entries[1].apriori);
  // A volume installed later has its list followed at the next dispatch.
  constexpr EFI_GUID kLater = {0x5EC0F1A1, 0, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x92}};
  sim::FirmwareVolume::install(p, kLater,
                               {driver(4, expression({&kP})), driver(5, expression({})), apriori(names_of({5, 4}))});
  EXPECT_EQ(outcomes(sim::dispatch(p, s.callback())), (std::vector<std::string>{"started driver5", "started driver4"}));
}

// A Security2 protocol that records what it is handed and refuses one image.
struct FakeSecurity2 {
  EFI_SECURITY2_ARCH_PROTOCOL protocol;
  std::vector<std::vector<uint8_t>> paths;
  std::vector<std::vector<uint8_t>> images;
  // Compared with the third image byte, which is the driver number.
  uint8_t refuse = 0;
};
// FileAuthentication ignores its protocol argument and records through this pointer, so a test has
// to set it before the protocol can be called.
FakeSecurity2* g_security2 = nullptr;

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* file,
                                     void* buffer, UINTN size, BOOLEAN boot_policy) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file);
  // Copies a fixed 44 bytes: two nodes of 20 bytes, each a 4-byte header and a GUID, and the
  // 4-byte end node. It fits only paths of exactly this shape.
  g_security2->paths.emplace_back(bytes, bytes + 20 + 20 + 4);  // Fv(), FvFile(), End
  g_security2->images.emplace_back(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  // The dispatcher is expected to pass FALSE here. TRUE would turn the outcome of driver2 into
  // something other than started.
  if (boot_policy) return EFI_INVALID_PARAMETER;
  return static_cast<uint8_t*>(buffer)[2] == g_security2->refuse ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

TEST(Dispatcher, ImagesGoThroughSecurity2OnceItIsInstalled) {
  sim::Platform p;
  FakeSecurity2 security{{FileAuthentication}, {}, {}, 3};
  g_security2 = &security;
  sim::FirmwareVolume::install(p, kVolume,
                               {driver(1, expression({})), driver(2, expression({})), driver(3, expression({}))});
  Starter s{p};
  sim::StartDriverFile start = [&](const sim::DriverFile& f, EFI_HANDLE* image, std::string* why) {
    const EFI_STATUS status = s.callback()(f, image, why);
    if (f.ui_name == "driver1") {
      EFI_HANDLE h = nullptr;
      (void)p.protocols.install(&h, EFI_SECURITY2_ARCH_PROTOCOL_GUID, &security.protocol);
    }
    return status;
  };
  const auto entries = sim::dispatch(p, start);
  EXPECT_EQ(outcomes(entries), (std::vector<std::string>{"started driver1", "started driver2", "refused driver3"}));
  EXPECT_FALSE(entries[0].authenticated);
  EXPECT_TRUE(entries[1].authenticated);
  EXPECT_EQ(entries[2].status, EFI_SECURITY_VIOLATION);
  EXPECT_EQ(s.started, (std::vector<std::string>{"driver1", "driver2"}));
  ASSERT_EQ(security.images.size(), 2u);
  EXPECT_EQ(security.images[0], (std::vector<uint8_t>{'M', 'Z', 2}));
  EXPECT_EQ(security.paths[1], sim::PathBuilder().fv(kVolume).fv_file(file_guid(3)).end());
  g_security2 = nullptr;
}

unsigned g_state_calls = 0;
EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32 status,
                                          const EFI_DEVICE_PATH_PROTOCOL*) {
  ++g_state_calls;
  // Denies only a status of 0, so the refusal expected in the test also shows that the dispatcher
  // passed 0 for this file.
  return status == 0 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

TEST(Dispatcher, WithoutSecurity2TheSecurityProtocolIsAsked) {
  sim::Platform p;
  EFI_SECURITY_ARCH_PROTOCOL security{FileAuthenticationState};
  EFI_HANDLE h = nullptr;
  (void)p.protocols.install(&h, EFI_SECURITY_ARCH_PROTOCOL_GUID, &security);
  sim::FirmwareVolume::install(p, kVolume, {driver(1, expression({}))});
  Starter s{p};
  // The counter is a global, so it is reset before the calls are counted.
  g_state_calls = 0;
  const auto entries = sim::dispatch(p, s.callback());
  EXPECT_EQ(outcomes(entries), (std::vector<std::string>{"refused driver1"}));
  EXPECT_EQ(g_state_calls, 1u);
  EXPECT_TRUE(s.started.empty());
}

}  // namespace
