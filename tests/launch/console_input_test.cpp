// "ConIn" saved, blanked and restored; the keyboards' toggle state recorded and
// applied.
#include <gtest/gtest.h>

#include <functional>

#include "launch/console_input.h"
#include "sim/devices/keyboard.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

// A lone end node (type 0x7F, subtype 0xFF, length 4 in little-endian order): a valid device path
// that names no device.
const std::vector<uint8_t> kBlank = {0x7F, 0xFF, 0x04, 0x00};

class ConsoleInput : public LaunchTest {
 protected:
  std::vector<uint8_t> con_in_path = sim::PathBuilder().pci_root(0).pci(0x14, 0).end();
  void put_con_in() { p.variables.put(u"ConIn", EFI_GLOBAL_VARIABLE, 7, con_in_path); }
  std::optional<sim::Variable> con_in() const { return p.variables.find(u"ConIn", EFI_GLOBAL_VARIABLE); }
  std::optional<sim::Variable> toggle_variable() const {
    return p.variables.find(u"QuillonToggleState", launch::kToggleStateVendor);
  }
};

TEST_F(ConsoleInput, DisableThenRestoreGivesTheSameBytesBack) {
  put_con_in();
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  EXPECT_EQ(con_in()->data, kBlank);
  EXPECT_EQ(con_in()->attributes, 7u);
  ASSERT_EQ(launch::restore_console_input(), EFI_SUCCESS);
  EXPECT_EQ(con_in()->data, con_in_path);
  EXPECT_EQ(con_in()->attributes, 7u);
  // The first restore released the saved copy, so a second one has nothing to write.
  EXPECT_EQ(launch::restore_console_input(), EFI_NOT_FOUND);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(ConsoleInput, RestoreBeforeDisableTouchesNothing) {
  put_con_in();
  sim::Keyboard usb(true, 0xC6);
  usb.install(p.protocols);
  // Without a saved copy restore stops before it touches "ConIn" or a keyboard, so the state 0xC6
  // is neither read nor recorded.
  EXPECT_EQ(launch::restore_console_input(), EFI_NOT_FOUND);
  EXPECT_EQ(con_in()->data, con_in_path);
  EXPECT_FALSE(toggle_variable());
  EXPECT_EQ(usb.read_calls(), 0u);
  EXPECT_TRUE(usb.set_state_calls().empty());
}

TEST_F(ConsoleInput, WithoutConInTheBlankStaysAndNothingIsSaved) {
  // A missing "ConIn" is no error: the blank is written all the same, but with no copy saved the
  // restore has nothing to put back.
  EXPECT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  EXPECT_EQ(con_in()->data, kBlank);
  EXPECT_EQ(launch::restore_console_input(), EFI_NOT_FOUND);
  EXPECT_EQ(con_in()->data, kBlank);
}

TEST_F(ConsoleInput, TheWriteStatusIsReturned) {
  put_con_in();
  p.variables.fail_set(u"ConIn", EFI_WRITE_PROTECTED);
  EXPECT_EQ(launch::disable_console_input(), EFI_WRITE_PROTECTED);
  p.variables.fail_set(u"ConIn", EFI_SUCCESS);
  EXPECT_EQ(con_in()->data, con_in_path);
  // The copy was saved all the same; restoring writes it and releases it.
  p.variables.fail_set(u"ConIn", EFI_DEVICE_ERROR);
  EXPECT_EQ(launch::restore_console_input(), EFI_DEVICE_ERROR);
  EXPECT_EQ(launch::restore_console_input(), EFI_NOT_FOUND);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(ConsoleInput, ASecondDisableSavesTheBlankValue) {
  put_con_in();
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  // The second disable reads the blank left by the first and saves it in place of the original
  // path, which is then lost. Disable and restore must therefore be called in pairs.
  EXPECT_EQ(launch::restore_console_input(), EFI_SUCCESS);
  EXPECT_EQ(con_in()->data, kBlank);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

// The saved console input is what "ConIn" held at the latest disable: when it is
// gone by then, the earlier copy is dropped, not written back later.
struct LaterDisableCase {
  const char* name;
  std::function<void(sim::Platform&)> spoil;  // what happens to "ConIn" before the second disable
};

class LaterDisable : public ConsoleInput, public ::testing::WithParamInterface<LaterDisableCase> {};

TEST_P(LaterDisable, DropsTheEarlierCopy) {
  put_con_in();
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  GetParam().spoil(p);
  EXPECT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  // Lets reads work again, so that EFI_NOT_FOUND below can come only from the dropped copy.
  p.variables.fail_get(u"ConIn", EFI_SUCCESS);
  EXPECT_EQ(launch::restore_console_input(), EFI_NOT_FOUND);
  EXPECT_EQ(con_in()->data, kBlank);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaterDisable,
                         ::testing::Values(LaterDisableCase{
                             "con_in_deleted",
                             [](sim::Platform& p) { p.variables.erase(u"ConIn", EFI_GLOBAL_VARIABLE); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A "ConIn" that the store cannot give now (whatever it answers but
// EFI_NOT_FOUND) or that cannot be kept in memory is not blanked: it would be
// lost. The read's status is returned, and a copy saved earlier stays.
TEST_F(ConsoleInput, ConInThatCannotBeSavedIsNotBlanked) {
  const EFI_STATUS failures[] = {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER,
                                 EFI_UNSUPPORTED};
  for (const EFI_STATUS failure : failures) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << failure);
    put_con_in();
    if (failure == EFI_OUT_OF_RESOURCES) {
      p.pool.fail_nth(1);
    } else {
      p.variables.fail_get(u"ConIn", failure);
    }
    EXPECT_EQ(launch::disable_console_input(), failure);
    p.pool.fail_nth(0);
    p.variables.fail_get(u"ConIn", EFI_SUCCESS);
    EXPECT_EQ(con_in()->data, con_in_path);
    EXPECT_EQ(p.pool.outstanding(), 0u);
    // Saved, then unreadable at a second disable: the first copy is restored.
    ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
    if (failure != EFI_OUT_OF_RESOURCES) {
      p.variables.fail_get(u"ConIn", failure);
      EXPECT_EQ(launch::disable_console_input(), failure);
      p.variables.fail_get(u"ConIn", EFI_SUCCESS);
    }
    EXPECT_EQ(launch::restore_console_input(), EFI_SUCCESS);
    EXPECT_EQ(con_in()->data, con_in_path);
    EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
  }
}

struct ToggleCase {
  const char* name;
  std::vector<std::pair<bool, EFI_KEY_TOGGLE_STATE>> keyboards;  // USB?, toggle state, in handle order
  // The state read from the last USB keyboard in handle order, or 0xC0 if there is none.
  EFI_KEY_TOGGLE_STATE recorded;
  // The recorded state with bit 0x40 cleared: 0xC6 becomes 0x86, 0xC4 becomes 0x84 and the default
  // 0xC0 becomes 0x80.
  EFI_KEY_TOGGLE_STATE applied;
};

class ToggleState : public ConsoleInput, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleState, RecordedFromTheLastUsbKeyboardAndAppliedToAll) {
  const ToggleCase& c = GetParam();
  // Held by pointer so that a keyboard already installed keeps its address when the vector grows.
  std::vector<std::unique_ptr<sim::Keyboard>> keyboards;
  for (auto [usb, toggle] : c.keyboards) {
    keyboards.push_back(std::make_unique<sim::Keyboard>(usb, toggle));
    keyboards.back()->install(p.protocols);
  }
  put_con_in();
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  ASSERT_EQ(launch::restore_console_input(), EFI_SUCCESS);
  auto v = toggle_variable();
  ASSERT_TRUE(v);
  // 2 is boot service access alone: the variable is volatile and gone after a reset.
  EXPECT_EQ(v->attributes, 2u);
  EXPECT_EQ(v->data, std::vector<uint8_t>{c.recorded});
  // Each keyboard gets the state exactly once, whether USB or not.
  for (auto& k : keyboards) EXPECT_EQ(k->set_state_calls(), std::vector<EFI_KEY_TOGGLE_STATE>{c.applied});
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

// In two_usb_last_decides the second keyboard replaces 0x81 with 0xC4, and the third is passed
// over because it is not USB; all three are then set to 0x84.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleState,
    ::testing::Values(ToggleCase{"no_keyboards", {}, 0xC0, 0x80},
                      ToggleCase{"no_usb_keyboard", {{false, 0x86}}, 0xC0, 0x80},
                      ToggleCase{"usb_caps_and_num", {{false, 0x81}, {true, 0xC6}}, 0xC6, 0x86},
                      ToggleCase{"two_usb_last_decides", {{true, 0x81}, {true, 0xC4}, {false, 0x80}}, 0xC4, 0x84}),
    [](const auto& info) { return std::string(info.param.name); });

// The state arrives with a key read, so reading it uses up the pending key. The silent keyboard is
// read later but reports no state, so 0xC2 from the first one stands; it is still set to 0x82 like
// the other.
TEST_F(ConsoleInput, APendingKeyIsTakenAndASilentKeyboardChangesNothing) {
  sim::Keyboard first(true, 0xC2);
  sim::Keyboard silent(true, 0x00);
  silent.reports_state = false;
  first.press(u'a');
  first.install(p.protocols);
  silent.install(p.protocols);
  put_con_in();
  ASSERT_EQ(launch::disable_console_input(), EFI_SUCCESS);
  ASSERT_EQ(launch::restore_console_input(), EFI_SUCCESS);
  EXPECT_TRUE(first.pending.empty());
  EXPECT_EQ(silent.read_calls(), 1u);
  EXPECT_EQ(toggle_variable()->data, std::vector<uint8_t>{0xC2});
  EXPECT_EQ(silent.set_state_calls(), std::vector<EFI_KEY_TOGGLE_STATE>{0x82});
}

}  // namespace
}  // namespace launch_test
