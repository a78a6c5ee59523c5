// The 800 x 600 / 80 x 25 geometry of the launched application and the display
// state put back afterwards.
#include <gtest/gtest.h>

#include "launch/display_mode.h"
#include "sim/devices/graphics_output.h"
#include "sim/devices/text_output.h"
#include "tests/launch/fixture.h"

namespace launch_test {
namespace {

using Writes = std::vector<sim::TokenWrite>;
// The graphics size first, then columns and rows. The comparison with pcd.writes covers the order
// too, so the code under test must write the tokens in this sequence.
const Writes kAllTokens = {{565, 800, false}, {566, 600, false}, {560, 80, false}, {561, 25, false}};
const Writes kTextTokens = {{560, 80, false}, {561, 25, false}};

class DisplayMode : public LaunchTest {
 protected:
  // A console output handle carrying both protocols, plus a second text output.
  void console(std::vector<sim::GraphicsMode> graphics_modes, UINT32 graphics_mode,
               std::vector<sim::TextMode> text_modes, INT32 text_mode) {
    gop = std::make_unique<sim::GraphicsOutput>(std::move(graphics_modes), graphics_mode);
    text = std::make_unique<sim::TextOutput>(std::move(text_modes), text_mode, 0x1F);
    console_handle = gop->install(p.protocols);
    text->install(p.protocols, console_handle);
    text->attach_console(p, console_handle);
    serial_handle = serial.install(p.protocols);
  }
  size_t restarts() const { return p.calls.count("DisconnectController") + p.calls.count("ConnectController"); }

  std::unique_ptr<sim::GraphicsOutput> gop;
  std::unique_ptr<sim::TextOutput> text;
  sim::TextOutput serial{{{80, 25}}, 0};
  EFI_HANDLE console_handle = nullptr;
  EFI_HANDLE serial_handle = nullptr;
};

TEST_F(DisplayMode, AlreadyRightChangesNothing) {
  // Graphics mode 1 is 800 x 600 and text mode 0 is 80 x 25, and both are current, so there is
  // nothing to set, write or restart.
  console({{1024, 768}, {800, 600}}, 1, {{80, 25}, {100, 31}}, 0);
  EXPECT_EQ(launch::set_application_display_mode(), EFI_SUCCESS);
  EXPECT_TRUE(gop->set_mode_calls().empty());
  EXPECT_TRUE(text->set_mode_calls().empty());
  EXPECT_TRUE(pcd.writes.empty());
  EXPECT_EQ(restarts(), 0u);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(DisplayMode, From1024x768SetsTheModeRestartsTextOutputsAndRestoresAtTheEnd) {
  console({{1024, 768}, {640, 480}, {800, 600}}, 0, {{80, 25}, {128, 40}}, 1);
  ASSERT_EQ(launch::set_application_display_mode(), EFI_SUCCESS);
  EXPECT_EQ(gop->set_mode_calls(), std::vector<UINT32>{2});
  EXPECT_EQ(pcd.writes, kAllTokens);
  // Every text output handle disconnected, then every one connected, in order.
  std::vector<std::string> restart;
  for (const sim::Call& c : p.calls.entries)
    if (c.service == "DisconnectController" || c.service == "ConnectController") restart.push_back(c.service);
  EXPECT_EQ(restart, (std::vector<std::string>{"DisconnectController", "DisconnectController", "ConnectController",
                                               "ConnectController"}));
  EXPECT_EQ(p.calls.count("ConnectController",
                          [&] {
                            char d[64];
                            std::snprintf(d, sizeof d, "%p recursive=1", serial_handle);
                            return std::string(d);
                          }()),
            1u);
  EXPECT_TRUE(text->set_mode_calls().empty());

  ASSERT_EQ(launch::restore_display_state(), EFI_SUCCESS);
  EXPECT_EQ(gop->set_mode_calls(), (std::vector<UINT32>{2, 0}));
  EXPECT_EQ(text->set_attribute_calls(), std::vector<UINTN>{0x1F});
  EXPECT_EQ(text->set_mode_calls(), std::vector<UINTN>{1});
  EXPECT_EQ(pcd.writes, kAllTokens) << "tokens are not set back";
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
  expect_clean_frees();
}

TEST_F(DisplayMode, RightGraphicsModeWrongTextModePicksThe80x25TextMode) {
  // Text mode 1 is 100 x 31, so only the text side is wrong. Mode 0 is then set directly, the two
  // text tokens are written, and no controller is restarted.
  console({{800, 600}}, 0, {{80, 25}, {100, 31}}, 1);
  EXPECT_EQ(launch::set_application_display_mode(), EFI_SUCCESS);
  EXPECT_EQ(text->set_mode_calls(), std::vector<UINTN>{0});
  EXPECT_EQ(pcd.writes, kTextTokens);
  EXPECT_EQ(restarts(), 0u);
  EXPECT_TRUE(gop->set_mode_calls().empty());
}

TEST_F(DisplayMode, UnsupportedCases) {
  struct Case {
    const char* name;
    std::vector<sim::GraphicsMode> graphics;
    UINT32 current;
    std::vector<sim::TextMode> text;
  } cases[] = {
      {"no 800x600 mode", {{1024, 768}, {640, 480}}, 0, {{80, 25}}},
      {"every 800x600 mode fails", {{1024, 768}, {800, 600, true}}, 0, {{80, 25}}},
      {"right graphics, no 80x25 text mode", {{800, 600}}, 0, {{100, 31}}},
  };
  for (const Case& c : cases) {
    sim::Platform& q = p;
    q.calls.clear();
    pcd.writes.clear();
    console(c.graphics, c.current, c.text, 0);
    EXPECT_EQ(launch::set_application_display_mode(), EFI_UNSUPPORTED) << c.name;
    EXPECT_TRUE(pcd.writes.empty()) << c.name;
    EXPECT_EQ(restarts(), 0u) << c.name;
    EXPECT_EQ(q.pool.outstanding(), 0u) << c.name << ": " << q.pool.report();
    // Takes this case's interfaces off before the next console() call destroys gop and text;
    // otherwise the platform would still list them.
    q.protocols.uninstall(console_handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, gop->protocol());
    q.protocols.uninstall(console_handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text->protocol());
    q.protocols.uninstall(serial_handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, serial.protocol());
  }
}

TEST_F(DisplayMode, NoModeFoundStillRestoresTheRecordedState) {
  console({{1024, 768}}, 0, {{80, 25}, {128, 40}}, 1);
  // The state is recorded before the search for a mode, so even this failure leaves something to
  // restore. The graphics mode 0 set below comes from the restore alone, as there was no 800 x 600
  // mode to try.
  EXPECT_EQ(launch::set_application_display_mode(), EFI_UNSUPPORTED);
  EXPECT_EQ(launch::restore_display_state(), EFI_SUCCESS);
  EXPECT_EQ(gop->set_mode_calls(), std::vector<UINT32>{0});
  EXPECT_EQ(text->set_mode_calls(), std::vector<UINTN>{1});
}

TEST_F(DisplayMode, AFailingModeIsSkippedForTheNextOne) {
  // The third field makes a mode fail when it is set. Modes are tried by rising index: 1 fails, 2
  // works and stays current.
  console({{1024, 768}, {800, 600, true}, {800, 600}}, 0, {{80, 25}}, 0);
  EXPECT_EQ(launch::set_application_display_mode(), EFI_SUCCESS);
  EXPECT_EQ(gop->set_mode_calls(), (std::vector<UINT32>{1, 2}));
  EXPECT_EQ(gop->current(), 2u);
  EXPECT_EQ(pcd.writes, kAllTokens);
}

TEST_F(DisplayMode, WithoutBothProtocolsOnTheConsoleHandle) {
  // Graphics output elsewhere; the console handle has text output only.
  sim::GraphicsOutput elsewhere({{1024, 768}, {800, 600}}, 0);
  elsewhere.install(p.protocols);
  sim::TextOutput text_only({{80, 25}, {128, 40}}, 1);
  text_only.attach_console(p, text_only.install(p.protocols));
  // Setting the mode needs both protocols on the console handle and does not fall back to the
  // graphics output found elsewhere, although recording does.
  EXPECT_EQ(launch::set_application_display_mode(), EFI_UNSUPPORTED);
  EXPECT_TRUE(elsewhere.set_mode_calls().empty());
  // The state was recorded from the graphics output found elsewhere.
  EXPECT_TRUE(launch::state.display_saved);
  EXPECT_EQ(launch::state.saved_text_mode, 1);
}

TEST_F(DisplayMode, RestoreWithoutRecordCallsNothingAndFailuresAreReported) {
  console({{1024, 768}, {800, 600}}, 0, {{80, 25}}, 0);
  // Drops the calls logged during set-up, so that an empty log speaks for restore alone.
  p.calls.clear();
  EXPECT_EQ(launch::restore_display_state(), EFI_SUCCESS);
  EXPECT_TRUE(p.calls.entries.empty());
  ASSERT_EQ(launch::record_display_state(), EFI_SUCCESS);
  text->fail_set_attribute = true;
  // The one failing call decides the status although the two mode calls succeed.
  EXPECT_EQ(launch::restore_display_state(), EFI_UNSUPPORTED);
  // All three calls are made regardless.
  EXPECT_EQ(gop->set_mode_calls().size(), 1u);
  EXPECT_EQ(text->set_mode_calls().size(), 1u);
}

TEST_F(DisplayMode, NoGraphicsOutputAnywhere) {
  sim::TextOutput text_only({{80, 25}}, 0);
  text_only.attach_console(p, text_only.install(p.protocols));
  EXPECT_EQ(launch::record_display_state(), EFI_UNSUPPORTED);
  // The flag stays false, so a later restore makes no calls.
  EXPECT_FALSE(launch::state.display_saved);
  EXPECT_EQ(launch::set_application_display_mode(), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace launch_test
