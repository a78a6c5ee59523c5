// Driver entry, the launch request and its ReadyToBoot handlers.
#include <gtest/gtest.h>

#include "common/uefi/preparation_application.h"
#include "common/uefi/quillon_launch.h"
#include "launch/application_option.h"
#include "launch/entry.h"
#include "launch/request.h"
#include "sim/devices/graphics_output.h"
#include "sim/devices/text_output.h"
#include "sim/firmware_volume.h"
#include "sim/launch/platform_feature.h"
#include "tests/launch/fixture.h"
#include "tests/overstated_variable.h"

namespace launch_test {
namespace {

// Drives the launch driver on a simulated platform from its entry point, through RequestLaunch, to
// the ReadyToBoot event, and checks status codes, variables, events and pool blocks at each stage.
// Tests on the first fixture prepare the platform and then call start() themselves, because what
// the entry does depends on what it finds. Tests on the second fixture begin with the driver
// running and an empty call log, so their call counts belong to the request. RequestLaunch is
// reached through the protocol found on the image handle, which therefore has to be filled in by a
// start first.
constexpr EFI_GUID kVolume = {0xF0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const std::string kGlobal = " 8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

class Driver : public LaunchTest {
 protected:
  EFI_STATUS start() { return p.start_driver(QuillonBootDriverEntry, &image); }
  QUILLON_LAUNCH_REQUEST_PROTOCOL* request() {
    return static_cast<QUILLON_LAUNCH_REQUEST_PROTOCOL*>(p.protocols.find(image, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID));
  }
  std::vector<EFI_HANDLE> services_handles() const {
    return p.protocols.handles_with(QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID);
  }
  void install_application() {
    sim::FirmwareVolume::install(
        p, kVolume,
        {{preparation_application::kFileGuid, {{EFI_SECTION_PE32, {'M', 'Z'}}}, EFI_FV_FILETYPE_APPLICATION}});
  }
  size_t ready_to_boot_handlers() const {
    size_t n = 0;
    for (const auto& e : p.events.all())
      n += !e->closed && e->group && guid_equal(*e->group, sim::kReadyToBootEventGroup);
    return n;
  }
  void put_boot_next() { p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, order_bytes({3})); }
  std::vector<uint8_t> os_indications(uint64_t value) {
    std::vector<uint8_t> out;
    sim::append_u64(out, value);
    return out;
  }
  void put_con_in_and_indications() {
    p.variables.put(u"ConIn", EFI_GLOBAL_VARIABLE, 7, some_disk_path());
    p.variables.put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, 6, os_indications(3));
  }
  EFI_HANDLE image = nullptr;
};

TEST_F(Driver, ARevisionBelowUefi2DoesNothing) {
  // UEFI 2.0 is revision 0x20000, so 0x1FFFF is the highest value that has to be refused.
  p.system_table()->Hdr.Revision = 0x1FFFF;
  EXPECT_EQ(start(), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(request(), nullptr);
  // An empty log means that the revision is checked ahead of every boot or runtime service call
  // and, with the next line, ahead of any port read.
  EXPECT_TRUE(p.calls.entries.empty());
  EXPECT_TRUE(p.hardware.port_reads.empty());
}

TEST_F(Driver, PublishesTheRequestProtocolOnItsImageHandle) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  QUILLON_LAUNCH_REQUEST_PROTOCOL* r = request();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Revision, 1u);
  EXPECT_TRUE(r->IsLaunchRequested(0x40));
  EXPECT_TRUE(r->IsLaunchRequested(0xC0));
  // 0xBF is every bit of the byte except 0x40, so the answer depends on that one bit and not on
  // the value being non-zero.
  EXPECT_FALSE(r->IsLaunchRequested(0xBF));
  // The mask starts with a bit of its own to show that the call adds to it: 0x1 combined with
  // 0x1C0 (bits 0x40, 0x80 and 0x100) gives 0x1C1.
  UINT32 mask = 0x1;
  r->GetSupportedFlags(&mask);
  EXPECT_EQ(mask, 0x1C1u);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

struct BootNextCase {
  const char* name;
  std::optional<uint8_t> flags;  // the feature block's byte 7, or no block
  // Expected outcome: true when the entry has removed "BootNext".
  bool deleted;
};

class BootNextAtEntry : public Driver, public ::testing::WithParamInterface<BootNextCase> {};

TEST_P(BootNextAtEntry, DeletedOnlyWithBothFlags) {
  const BootNextCase& c = GetParam();
  // Declared outside the if so that the installed block still exists while the driver starts and
  // while the results are checked.
  std::optional<sim::PlatformFeature> feature;
  if (c.flags) {
    feature.emplace(*c.flags);
    feature->install(p.protocols);
  }
  put_boot_next();
  ASSERT_EQ(start(), EFI_SUCCESS);
  // Both 0x40 and 0x80 must be set. 0xC0 and 0xFF delete the variable; 0x40 or 0x80 alone keeps
  // it, as does having no block at all.
  EXPECT_EQ(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE), !c.deleted);
  // The copy is kept by design.
  EXPECT_EQ(p.pool.outstanding(), c.flags ? 1u : 0u) << p.pool.report();
}

INSTANTIATE_TEST_SUITE_P(Cases, BootNextAtEntry,
                         ::testing::Values(BootNextCase{"both", 0xC0, true}, BootNextCase{"all_bits", 0xFF, true},
                                           BootNextCase{"launch_only", 0x40, false},
                                           BootNextCase{"lockout_only", 0x80, false},
                                           BootNextCase{"no_block", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, AFeatureBlockArrivingLaterIsCapturedAndReplacedButLeavesBootNext) {
  // The variable is in place before the start, but no feature block is, so the entry has no flags
  // to act on. The block that arrives later has both flags, yet its arrival only refreshes the
  // copy: deleting "BootNext" belongs to the entry.
  put_boot_next();
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_EQ(launch::state.feature_block, nullptr);
  sim::PlatformFeature first(0xC0);
  first.install(p.protocols);
  ASSERT_NE(launch::state.feature_block, nullptr);
  // The copy is compared over its full 13 bytes, the size of the block.
  EXPECT_EQ(std::vector<uint8_t>(launch::state.feature_block, launch::state.feature_block + 13),
            std::vector<uint8_t>(first.block.begin(), first.block.end()));
  sim::PlatformFeature second(0x40);
  second.block[0] = 0x11;
  second.install(p.protocols);
  // LocateProtocol hands out the first installation still: the copy is taken again.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
  EXPECT_TRUE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
}

TEST_F(Driver, AFailedCaptureAllocationLeavesNoCopy) {
  sim::PlatformFeature feature(0xC0);
  feature.install(p.protocols);
  put_boot_next();
  // Armed after the set-up, so the first allocation made by the entry, the one for the copy, is
  // the one to fail. Without a copy there are no flags to read: "BootNext" stays although the
  // block says 0xC0, and the start still succeeds.
  p.pool.fail_nth(1);
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_EQ(launch::state.feature_block, nullptr);
  EXPECT_TRUE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
}

TEST_F(Driver, ALaterCaptureThatCannotAllocateLeavesNoCopy) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  sim::PlatformFeature first(0xC0);
  first.install(p.protocols);
  ASSERT_NE(launch::state.feature_block, nullptr);
  // Armed only after the first capture has worked, so that an older copy exists when the second
  // allocation fails. That copy must be released and the pointer cleared: a null pointer with no
  // outstanding block shows there is neither a leak nor a stale pointer.
  p.pool.fail_nth(1);
  sim::PlatformFeature second(0x40);
  second.install(p.protocols);
  EXPECT_EQ(launch::state.feature_block, nullptr);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(Driver, AFailedInstallationIsReturnedAndClosesTheArrivalEvent) {
  sim::PlatformFeature feature(0xC0);
  image = p.protocols.new_handle();
  // The handle carries the protocol already, so installing it again fails.
  static UINT8 other;
  p.protocols.install(&image, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID, &other);
  p.hobs.publish();
  // The entry is called directly because it must receive the handle prepared above rather than one
  // obtained through start().
  EXPECT_EQ(QuillonBootDriverEntry(image, p.system_table()), EFI_INVALID_PARAMETER);
  // The arrival event is created before the protocol is installed, so the failure path has to
  // close it. An event left open could still call into a driver whose entry has failed.
  EXPECT_EQ(p.events.open_count(), 0u);
  EXPECT_EQ(p.calls.count("CloseEvent"), 1u);
}

class Request : public Driver {
 protected:
  Request() {
    // A googletest ASSERT cannot be used in a constructor, hence EXPECT. Clearing the log
    // afterwards keeps the entry's own service calls out of every count. No feature block is
    // installed at this point, so no copy of one adds to the pool counts of the tests below.
    EXPECT_EQ(start(), EFI_SUCCESS);
    p.calls.clear();
  }
  // Varies the three arguments that the tests are about and keeps the second one fixed. The
  // protocol is looked up anew on each call.
  EFI_STATUS launch(UINT32 enabled, UINT8 flags, UINT8 application_flag = 0) {
    return request()->RequestLaunch(enabled, 0xDEAD, flags, application_flag);
  }
  // Takes the last handle listed, since each request that gets as far as publishing adds another,
  // and gives null when there is none.
  QUILLON_LAUNCH_SERVICES_PROTOCOL* services() {
    auto handles = services_handles();
    if (handles.empty()) return nullptr;
    return static_cast<QUILLON_LAUNCH_SERVICES_PROTOCOL*>(
        p.protocols.find(handles.back(), QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID));
  }
  size_t variable_writes() const { return p.calls.count("SetVariable"); }
};

TEST_F(Request, WithoutTheLaunchFlagOnlyTheApplicationFlagIsStored) {
  put_con_in_and_indications();
  // Flag 0x80 without 0x40 does not even start the lock-out: no variable is written and no event
  // is created. The application flag is stored before the request is turned down, and by its
  // lowest bit alone: 0x03 gives true, then 0x02 gives false and replaces the earlier value.
  EXPECT_EQ(launch(1, 0x80, 0x03), EFI_UNSUPPORTED);
  EXPECT_EQ(variable_writes(), 0u);
  EXPECT_EQ(p.calls.count("CreateEventEx"), 0u);
  EXPECT_TRUE(services_handles().empty());
  EXPECT_TRUE(launch::GetApplicationFlag());
  EXPECT_EQ(launch(1, 0x00, 0x02), EFI_UNSUPPORTED);
  EXPECT_FALSE(launch::GetApplicationFlag());
}

TEST_F(Request, LaunchFlagAloneArrangesTheLaunchButNotTheLockOut) {
  install_application();
  put_order({0});
  put_option(0, u"QuillonBoot");
  put_con_in_and_indications();
  // EFI_ALREADY_STARTED is the answer to a request without flag 0x80, even though the launch
  // itself has been arranged in full.
  EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  EXPECT_EQ(order(), (std::vector<uint16_t>{0})) << "the old option was deleted, the new one took number 0";
  // Two writes to the same name: the first deletes the old option, the second stores the new one
  // under the number just freed.
  EXPECT_EQ(p.calls.count("SetVariable", "SysPrep0000" + kGlobal), 2u);
  ASSERT_EQ(services_handles().size(), 1u);
  EXPECT_EQ(ready_to_boot_handlers(), 2u);
  // Stall counts in microseconds, so this is one pause of 100 ms.
  EXPECT_EQ(p.calls.count("Stall", "100000"), 1u);
  // From here to the token check: the console input, the indications and the configuration tokens
  // are the lock-out's business and must be untouched without flag 0x80.
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, some_disk_path());
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, os_indications(3));
  EXPECT_TRUE(pcd.writes.empty());
  QUILLON_LAUNCH_SERVICES_PROTOCOL* s = services();
  EXPECT_EQ(s->Revision, 3u);
  EXPECT_TRUE(s->IsActive());
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(Request, LaunchDisabledStillDeletesTheOldOptionPublishesAndLocksOut) {
  install_application();
  put_order({4, 1});
  // A description that merely begins with "QuillonBoot" counts as an old option, so number 4 is
  // deleted.
  put_option(4, u"QuillonBoot extended");
  put_option(1, u"Other");
  put_con_in_and_indications();
  // A disabled launch writes no new option, which makes the result EFI_ABORTED, but the steps
  // around it still run: the old option goes, the services are published and the lock-out is
  // applied.
  EXPECT_EQ(launch(0, 0xC0), EFI_ABORTED);
  EXPECT_EQ(order(), (std::vector<uint16_t>{1}));
  EXPECT_FALSE(has_option(4));
  EXPECT_FALSE(has_option(0));
  EXPECT_EQ(services_handles().size(), 1u);
  // The four bytes are a device path consisting of just its end node: type 0x7F, subtype 0xFF,
  // length 4. "ConIn" still exists but names no device.
  EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(pcd.writes, (std::vector<sim::TokenWrite>{{559, 1, true}}));
}

TEST_F(Request, OnlyTheFirstMatchingOptionInOrderIsReplaced) {
  install_application();
  // Walked in this order: 5 does not match, 2 matches and is deleted, and the search ends there,
  // so 7 survives although its description matches as well. The new option then goes to the front
  // of the list.
  put_order({5, 2, 7});
  put_option(2, u"QuillonBoot");
  put_option(5, u"Quillon");  // shorter: no match
  put_option(7, u"QuillonBoot");
  EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  EXPECT_FALSE(has_option(2));
  EXPECT_TRUE(has_option(7));
  EXPECT_TRUE(has_option(5));
  // The lowest free number was 0 once 2 had gone.
  EXPECT_EQ(order(), (std::vector<uint16_t>{0, 5, 7}));
}

TEST_F(Request, EverythingDoneGivesSuccess) {
  install_application();
  put_con_in_and_indications();
  EXPECT_EQ(launch(1, 0xC0), EFI_SUCCESS);
  EXPECT_TRUE(has_option(0));
  // 3 becomes 2: the lowest bit alone is cleared. The attributes stay 6, so the variable is
  // rewritten with those it already had.
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, os_indications(2));
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->attributes, 6u);
  EXPECT_EQ(pcd.writes, (std::vector<sim::TokenWrite>{{559, 1, true}}));
  // The saved "ConIn" is kept until RestoreConsoleInput.
  EXPECT_EQ(p.pool.outstanding(), 1u) << p.pool.report();
}

TEST_F(Request, OsIndicationsSupportedAbsentOrWithoutTheBitIsNotWritten) {
  install_application();
  EXPECT_EQ(launch(1, 0xC0), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE));
  p.variables.put(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, 6, os_indications(2));
  // Cleared so that the count below covers the second request alone. Its value 2 already lacks bit
  // 0, so there is nothing to clear and no write takes place.
  p.calls.clear();
  launch(1, 0xC0);
  EXPECT_EQ(p.calls.count("SetVariable", "OsIndicationsSupported" + kGlobal), 0u);
}

struct AbortCase {
  const char* name;
  // Breaks one step of the request. It runs after the variables are in place, so the set-up itself
  // is not affected.
  std::function<void(sim::Platform&)> spoil;
};

class RequestAborted : public Request, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(RequestAborted, AfterEveryStepThatApplies) {
  install_application();
  put_order({3});
  put_option(3, u"QuillonBoot");
  put_con_in_and_indications();
  GetParam().spoil(p);
  EXPECT_EQ(launch(1, 0xC0), EFI_ABORTED);
  // The lock-out ran all the same.
  EXPECT_EQ(pcd.writes, (std::vector<sim::TokenWrite>{{559, 1, true}}));
  EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, os_indications(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestAborted,
    ::testing::Values(AbortCase{"old_option_not_deleted",
                                [](sim::Platform& p) { p.variables.fail_set(u"SysPrep0003", EFI_WRITE_PROTECTED); }},
                      AbortCase{"new_option_not_written",
                                [](sim::Platform& p) { p.variables.fail_set(u"SysPrep0000", EFI_WRITE_PROTECTED); }},
                      AbortCase{"order_not_written",
                                [](sim::Platform& p) { p.variables.fail_set(u"SysPrepOrder", EFI_WRITE_PROTECTED); }},
                      AbortCase{"con_in_not_written",
                                [](sim::Platform& p) { p.variables.fail_set(u"ConIn", EFI_WRITE_PROTECTED); }},
                      AbortCase{"no_event_groups", [](sim::Platform& p) { p.system_table()->Hdr.Revision = 0x1FFFF; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Request, AFailedDeleteKeepsTheNewOptionFromBeingWritten) {
  install_application();
  put_order({3});
  put_option(3, u"QuillonBoot");
  p.variables.fail_set(u"SysPrep0003", EFI_WRITE_PROTECTED);
  // Same failure as the first abort case, but without flag 0x80 the result is EFI_ALREADY_STARTED,
  // so this status does not tell a caller whether the option was written. Writing the new option
  // beside an undeleted old one would leave two of them.
  EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  EXPECT_FALSE(has_option(0));
  EXPECT_EQ(services_handles().size(), 1u);
}

TEST_F(Request, BelowUefi2NoHandlerIsArmedAndNothingIsPublished) {
  install_application();
  p.system_table()->Hdr.Revision = 0x1FFFF;
  EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  // CreateEventEx came with UEFI 2.0, so the revision is checked again for the request. Without
  // handlers nothing would remove the option at ReadyToBoot, and neither option nor services
  // appear; the pause still happens.
  EXPECT_EQ(p.calls.count("CreateEventEx"), 0u);
  EXPECT_EQ(p.calls.count("Stall", "100000"), 1u);
  EXPECT_TRUE(services_handles().empty());
  EXPECT_FALSE(has_order());
}

TEST_F(Request, RunningOutOfMemoryWhileLoadingWritesNoSecondOption) {
  install_application();
  put_order({3});
  put_option(3, u"QuillonBoot");
  p.pool.fail_nth(1);  // the order copy of the loading
  EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  // When the options cannot be loaded, it is unknown whether an old one exists. Number 3 stays and
  // no new option is written, as that would give a duplicate.
  EXPECT_EQ(order(), (std::vector<uint16_t>{3}));
  EXPECT_FALSE(has_option(0));
}

TEST_F(Request, WithoutTheConfigurationDatabaseNoTokenIsWrittenAndItIsLookedForAgain) {
  remove_pcd();
  install_application();
  EXPECT_EQ(launch(1, 0xC0), EFI_SUCCESS);
  EXPECT_TRUE(pcd.writes.empty());
  // The absent database is looked for once within the request and does not spoil its result. The
  // failed lookup is not remembered: once the protocol is installed, the next request finds it and
  // writes the token.
  EXPECT_EQ(p.calls.count("LocateProtocol", sim::guid_to_string(PCD_PROTOCOL_GUID)), 1u);
  pcd.install(p.protocols);
  launch(1, 0xC0);
  EXPECT_EQ(pcd.writes, (std::vector<sim::TokenWrite>{{559, 1, true}}));
}

TEST_F(Request, RepeatedRequestsPublishAgainAndEachHandlerPairRunsOnce) {
  install_application();
  launch(1, 0x40);
  launch(1, 0x40);
  EXPECT_EQ(services_handles().size(), 2u);
  EXPECT_EQ(ready_to_boot_handlers(), 4u);
  // The second request deleted the option of the first and reused its number, so one option is
  // left while services and handlers have doubled.
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  p.signal_event_group(sim::kReadyToBootEventGroup);
  EXPECT_EQ(ready_to_boot_handlers(), 0u);
  // Removing the last option deletes "SysPrepOrder" itself instead of leaving an empty list. The
  // second pair of handlers then finds nothing to remove, which must do no harm.
  EXPECT_FALSE(has_order());
  EXPECT_FALSE(has_option(0));
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

// The display handler must outrank the option handler whatever the order of
// creation, and the feature block arrival runs at TPL_CALLBACK.
TEST_F(Request, HandlersAndTheArrivalNotificationRunAtTheirLevels) {
  install_application();
  ASSERT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  std::vector<std::pair<EFI_TPL, bool>> ready_to_boot;  // level, is the display handler
  for (const auto& e : p.events.all())
    if (!e->closed && e->group && guid_equal(*e->group, sim::kReadyToBootEventGroup))
      ready_to_boot.push_back({e->tpl, e->notify == launch::restore_display_at_ready_to_boot});
  EXPECT_EQ(ready_to_boot, (std::vector<std::pair<EFI_TPL, bool>>{{TPL_NOTIFY, true}, {TPL_CALLBACK, false}}));
  ASSERT_NE(launch::state.feature_arrival, nullptr);
  bool arrival_seen = false;
  for (const auto& e : p.events.all()) {
    // The simulator hands out the address of its event object as the event handle, so the driver's
    // stored handle can be matched against the list.
    if (e.get() != launch::state.feature_arrival) continue;
    arrival_seen = true;
    EXPECT_EQ(e->tpl, TPL_CALLBACK);
    EXPECT_EQ(e->type, EVT_NOTIFY_SIGNAL);
  }
  EXPECT_TRUE(arrival_seen);
}

TEST_F(Request, ReadyToBootRestoresTheDisplayBeforeTheOptionIsRemoved) {
  install_application();
  // Graphics start in mode 0 and text in mode 1 with attribute 0x2F. These are the values to come
  // back, and 0x2F appears as 47 in the log below.
  sim::GraphicsOutput gop({{1024, 768}, {800, 600}}, 0);
  sim::TextOutput text({{80, 25}, {128, 40}}, 1, 0x2F);
  EFI_HANDLE console = gop.install(p.protocols);
  text.install(p.protocols, console);
  text.attach_console(p, console);
  ASSERT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
  ASSERT_EQ(services()->SetApplicationDisplayMode(), EFI_SUCCESS);
  p.calls.clear();
  p.signal_event_group(sim::kReadyToBootEventGroup);
  std::vector<std::string> seen;
  for (const sim::Call& c : p.calls.entries) {
    // Keeps the display calls by service and the option's calls by variable name, in one list, so
    // their relative order can be compared.
    if (c.service == "GraphicsOutput.SetMode" || c.service == "TextOutput.SetAttribute" ||
        c.service == "TextOutput.SetMode" || c.detail == "SysPrep0000" + kGlobal)
      seen.push_back(c.service + " " + c.detail);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GraphicsOutput.SetMode 0", "TextOutput.SetAttribute 47",
                                            "TextOutput.SetMode 1", "GetVariable SysPrep0000" + kGlobal,
                                            "GetVariable SysPrep0000" + kGlobal, "SetVariable SysPrep0000" + kGlobal}));
  // Each of the two handlers closes its own event, which is why a second signal below causes no
  // call at all.
  EXPECT_EQ(p.calls.count("CloseEvent"), 2u);
  EXPECT_FALSE(has_option(0));
  p.calls.clear();
  p.signal_event_group(sim::kReadyToBootEventGroup);
  EXPECT_TRUE(p.calls.entries.empty());
}

// Another tool's SysPrep option that cannot be read at the moment (a store
// fault, not a missing or invalid variable) survives both the request and
// ReadyToBoot with its number, and the new option does not take that number.
TEST_F(Request, AnOptionThatCannotBeReadSurvivesTheRequestAndReadyToBoot) {
  const EFI_STATUS failures[] = {EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED};
  for (const EFI_STATUS failure : failures) {
    SCOPED_TRACE(testing::Message() << "GetVariable answers 0x" << std::hex << failure);
    install_application();
    put_order({0});
    put_option(0, u"Another tool's");
    const auto before = p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE)->data;
    p.variables.fail_get(u"SysPrep0000", failure);
    EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
    EXPECT_EQ(order(), (std::vector<uint16_t>{1, 0}));
    EXPECT_TRUE(has_option(1));
    p.signal_event_group(sim::kReadyToBootEventGroup);
    p.variables.fail_get(u"SysPrep0000", EFI_SUCCESS);
    EXPECT_EQ(order(), (std::vector<uint16_t>{0})) << "only the new option left at ReadyToBoot";
    EXPECT_FALSE(has_option(1));
    ASSERT_TRUE(has_option(0));
    EXPECT_EQ(p.variables.find(u"SysPrep0000", EFI_GLOBAL_VARIABLE)->data, before);
    p.variables.erase(u"SysPrepOrder", EFI_GLOBAL_VARIABLE);
    p.variables.erase(u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  }
}

// Each variable the request reads, answered by a store that overstates its size:
// nothing is read past a buffer, and the variable counts as unreadable.
TEST_F(Request, OverstatedVariablesAreNotReadPast) {
  install_application();
  put_order({3});
  put_option(3, u"QuillonBoot");
  put_con_in_and_indications();
  {
    test_support::OverstatedVariable overstated(p, u"SysPrep0003");
    EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
    EXPECT_GE(overstated.overstated(), 1u);
    EXPECT_TRUE(has_option(3)) << "an option that cannot be read is not removed";
    EXPECT_EQ(order(), (std::vector<uint16_t>{0, 3}));
  }
  {
    test_support::OverstatedVariable overstated(p, u"SysPrepOrder");
    EXPECT_EQ(launch(1, 0x40), EFI_ALREADY_STARTED);
    EXPECT_GE(overstated.overstated(), 1u);
    EXPECT_EQ(order(), (std::vector<uint16_t>{0, 3}));
  }
  {
    test_support::OverstatedVariable overstated(p, u"OsIndicationsSupported");
    EXPECT_EQ(launch(1, 0xC0), EFI_SUCCESS);
    EXPECT_EQ(overstated.overstated(), 1u);
    EXPECT_EQ(p.variables.find(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE)->data, os_indications(3))
        << "an unreadable value counts as 0 and is not written";
  }
  ASSERT_EQ(services()->RestoreConsoleInput(), EFI_SUCCESS);
  {
    // An unreadable "ConIn" is neither saved nor blanked: the restore finds
    // nothing to write, and "ConIn" keeps its value.
    const auto before = p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data;
    test_support::OverstatedVariable overstated(p, u"ConIn");
    EXPECT_EQ(services()->DisableConsoleInput(), EFI_DEVICE_ERROR);
    EXPECT_EQ(overstated.overstated(), 1u);
    EXPECT_EQ(p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE)->data, before);
  }
  EXPECT_EQ(services()->RestoreConsoleInput(), EFI_NOT_FOUND);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(Driver, AnOverstatedBootNextIsNotDeleted) {
  sim::PlatformFeature feature(0xC0);
  feature.install(p.protocols);
  put_boot_next();
  // Both flags are set, so deletion would be due. It does not happen because the entry reads
  // "BootNext" first and leaves alone what it cannot read.
  test_support::OverstatedVariable overstated(p, u"BootNext");
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_EQ(overstated.overstated(), 1u);
  EXPECT_TRUE(p.variables.contains(u"BootNext", EFI_GLOBAL_VARIABLE));
}

}  // namespace
}  // namespace launch_test
