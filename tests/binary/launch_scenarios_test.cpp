// Small dxe-host scenarios of the launch area, one per case: every launch
// request and launch services member with any argument, the platform feature
// block, graphics and text output with any mode list, keyboards (each also
// reinstalled with new contents and uninstalled), the system
// table revision and steps inside the driver's entry. Each runs through the
// loader and natively, text and --json. Scenarios are written with ' for ".
#include <algorithm>

#include "tests/binary/scenario_table.h"

namespace {

using scenario_table::Case;

// Holds a table of scenarios, each a row with a name, the scenario text, fragments expected in the
// text report and fragments expected in the JSON one. Rows are put together by joining strings:
// kConsole and kStart are step fragments, scenario wraps them in the common platform and first
// steps, and quoted turns the finished text into JSON at the very end. The fragments therefore
// stay in single quotes until scenario has joined them, and none of them is valid JSON alone. The
// steps of a row act on one simulated platform in the order written, so moving one changes what
// later steps find.
std::string quoted(std::string text) {
  // Each apostrophe is replaced wherever it stands, inside a value as well as around it, so a
  // scenario cannot contain one as data: 'it's' would become "it"s" and no longer parse. Expected
  // fragments do not pass through here, which is why they write their double quotes escaped, as in
  // "\"value\": 0".
  std::replace(text.begin(), text.end(), '\'', '"');
  return text;
}

// The settle delay skipped, the application in a volume and the configuration
// database present, then `steps`.
std::string scenario(const std::string& steps) {
  return quoted(R"j({'platform': {'hobs': [{'guid': 'EFI_SETTLE_SKIP_HOB'}]}, 'steps': [
    {'do': 'launch.pcd'},
    {'do': 'security.volume', 'name': '8FC151AE-C96F-4BC9-8C33-107FA46A9E2A',
     'files': [{'name': 'QUILLON_APPLICATION_FILE', 'type': 9, 'sections': [{'type': 16, 'data': '4d 5a'}]}]},
    )j" + steps +
                "]}");
}

// Ends without a comma, so a row that goes on after it opens its next piece with one, while
// kConsole ends with a comma and needs a step behind it. Steps placed before the start set up what
// the driver finds at entry, and steps after it use what the driver published. Crossing the start
// also changes handle numbers: in the keyboard reinstall case the first two keyboards are on
// handle#3 and handle#4, but the one added at the end is on handle#7. Rows that expect a refusal
// or run steps inside the entry write their own start step.
const char* const kStart = "{'do': 'start', 'driver': 'quillon-boot-driver', 'expect': 'EFI_SUCCESS'}";

// A console: 1024 x 768 current, an 800 x 600 mode whose SetMode fails, then a good one; text 128 x 40.
const std::string kConsole = std::string(R"j(
    {'do': 'launch.graphics_output', 'handle': 'console', 'modes': [{'width': 1024, 'height': 768},
     {'width': 800, 'height': 600, 'set_fails': true}, {'width': 800, 'height': 600}]},
    {'do': 'launch.text_output', 'handle': 'console', 'console': true, 'attribute': '0x1F',
     'modes': [{'columns': 80, 'rows': 25}, {'columns': 128, 'rows': 40}], 'current': 1}, )j");

const Case kCases[] = {
    {"request_members_take_any_flags",
     scenario(std::string(kStart) + R"j(,
       {'do': 'launch.is_launch_requested', 'flags': '0x40', 'expect': 'TRUE'},
       {'do': 'launch.is_launch_requested', 'flags': '0xC0', 'expect': 'TRUE'},
       {'do': 'launch.is_launch_requested', 'flags': '0xBF', 'expect': 'FALSE'},
       {'do': 'launch.get_supported_flags', 'mask': 1, 'expect': '0x1C1'},
       {'do': 'launch.get_supported_flags', 'expect': '0x1C0'},
       {'do': 'launch.request_launch', 'flags': '0x80', 'application_flag': 3, 'expect': 'EFI_UNSUPPORTED'},
       {'do': 'launch.get_application_flag', 'expect': 'refused'},
       {'do': 'launch.request_launch', 'flags': '0x40', 'application_flag': 2, 'reserved': '0xFFFFFFFFFFFFFFFF',
        'expect': 'EFI_ALREADY_STARTED'},
       {'do': 'launch.get_application_flag', 'expect': 'FALSE'},
       {'do': 'launch.is_active', 'expect': 'TRUE'},
       {'do': 'check_variable', 'name': 'SysPrepOrder', 'data': '00 00'},
       {'do': 'launch.request_launch', 'flags': '0x40', 'launch_enabled': 0, 'expect': 'EFI_ALREADY_STARTED'},
       {'do': 'check_variable', 'name': 'SysPrepOrder', 'absent': true},
       {'do': 'launch.is_active', 'instance': 1, 'expect': 'TRUE'},
       {'do': 'launch.is_active', 'instance': 2, 'expect': 'refused'})j"),
     {"IsLaunchRequested(0xBF)", "GetSupportedFlags: 0x1 became 0x1C1",
      "RequestLaunch(1, 18446744073709551615, 0x40, 0x02)\n    SysPrepOrder: 0000",
      "only 2 launch services instances are published", "every expectation met"},
     {"\"value\": 0", "\"mask\": 449"}},
    {"console_input_is_blanked_and_restored_with_the_toggle_state",
     scenario(R"j({'do': 'set_variable', 'name': 'ConIn', 'attributes': 'NV+BS+RT',
                   'data': '02 01 0c 00 d0 41 03 0a 00 00 00 00 7f ff 04 00'},
       {'do': 'launch.keyboard', 'usb': true, 'toggle': '0xC2'},
       {'do': 'launch.keyboard', 'usb': false, 'toggle': '0x80'},
       {'do': 'launch.keyboard', 'usb': true, 'toggle': '0xC6', 'pending': ['a', {'char': 66, 'scan': 1}]},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40', 'expect': 'EFI_ALREADY_STARTED'},
       {'do': 'launch.restore_console_input', 'expect': 'EFI_NOT_FOUND'},
       {'do': 'launch.disable_console_input', 'expect': 'EFI_SUCCESS'},
       {'do': 'check_variable', 'name': 'ConIn', 'attributes': 'NV+BS+RT', 'data': '7f ff 04 00'},
       {'do': 'launch.restore_console_input', 'expect': 'EFI_SUCCESS'},
       {'do': 'check_variable', 'name': 'ConIn', 'data': '02 01 0c 00 d0 41 03 0a 00 00 00 00 7f ff 04 00'},
       {'do': 'check_variable', 'name': 'QuillonToggleState', 'guid': '1D5E9BBE-47BD-4C80-9956-938AAD65DC7E',
        'attributes': 'BS', 'data': 'c6'},
       {'do': 'launch.restore_console_input', 'expect': 'EFI_NOT_FOUND'})j"),
     {"USB keyboard on handle#", "toggle state 0xC6, 2 pending keys",
      "    devices:\n      keyboard handle#3: ReadKeyStrokeEx x1, 0 keys left\n      keyboard handle#3: SetState(0x86)\n"
      "      keyboard handle#4: SetState(0x86)\n      keyboard handle#5: ReadKeyStrokeEx x1, 1 keys left\n"
      "      keyboard handle#5: SetState(0x86)\n",
      "every expectation met"},
     {"\"devices\": ["}},
    {"display_mode_skips_a_failing_800x600_mode_and_restores_at_ready_to_boot",
     scenario(kConsole + std::string(kStart) + R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40', 'expect': 'EFI_ALREADY_STARTED'},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_SUCCESS'},
       {'do': 'signal', 'event': 'ready_to_boot'})j"),
     {"graphics handle#3: SetMode(1)\n      graphics handle#3: SetMode(2)\n      graphics handle#3: mode now 2\n"
      "    tokens:\n      token 565 = 800\n      token 566 = 600\n      token 560 = 80\n      token 561 = 25",
      "GraphicsOutput.SetMode 1 -> EFI_DEVICE_ERROR",
      "DisconnectController handle#3 -> EFI_SUCCESS\n      ConnectController handle#3 recursive=1 -> EFI_SUCCESS",
      "graphics handle#3: SetMode(0)\n      graphics handle#3: mode now 0\n      text handle#3: SetMode(1)\n"
      "      text handle#3: SetAttribute(0x1F)"},
     {"\"token 565 = 800\""}},
    {"display_mode_at_800x600_only_sets_the_text_mode",
     scenario(R"j({'do': 'launch.graphics_output', 'handle': 'console', 'current': 0,
                   'modes': [{'width': 800, 'height': 600}]},
       {'do': 'launch.text_output', 'handle': 'console', 'console': true, 'current': 1,
        'modes': [{'columns': 80, 'rows': 25}, {'columns': 100, 'rows': 31}]},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40'},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_SUCCESS'})j"),
     {"    devices:\n      text handle#3: SetMode(0)\n    tokens:\n      token 560 = 80\n      token 561 = 25\n",
      "every expectation met"},
     {}},
    {"display_mode_without_graphics_on_the_console_is_unsupported",
     scenario(R"j({'do': 'launch.graphics_output', 'modes': [{'width': 800, 'height': 600}]},
       {'do': 'launch.text_output', 'console': true, 'modes': [{'columns': 80, 'rows': 25}]},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40'},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_UNSUPPORTED'},
       {'do': 'signal', 'event': 'ready_to_boot'})j"),
     {"every expectation met"},
     {}},
    {"keyboards_reinstalled_and_uninstalled_change_what_restore_sees",
     scenario(R"j({'do': 'set_variable', 'name': 'ConIn', 'attributes': 'NV+BS+RT', 'data': '7f ff 04 00'},
       {'do': 'launch.keyboard', 'handle': 'kb', 'usb': true, 'toggle': '0xC6'},
       {'do': 'launch.keyboard', 'handle': 'gone', 'usb': true, 'toggle': '0xC2'},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40'},
       {'do': 'launch.keyboard', 'op': 'reinstall', 'handle': 'kb', 'usb': false, 'toggle': '0x81', 'pending': ['q']},
       {'do': 'launch.keyboard', 'op': 'uninstall', 'handle': 'gone'},
       {'do': 'launch.keyboard', 'op': 'uninstall', 'handle': 'gone', 'expect': 'EFI_NOT_FOUND'},
       {'do': 'launch.disable_console_input'},
       {'do': 'launch.restore_console_input', 'expect': 'EFI_SUCCESS'},
       {'do': 'check_variable', 'name': 'QuillonToggleState', 'guid': '1D5E9BBE-47BD-4C80-9956-938AAD65DC7E',
        'data': 'c0'},
       {'do': 'launch.keyboard', 'op': 'reinstall', 'usb': true, 'toggle': '0xC5', 'pending': ['x', 'y']},
       {'do': 'launch.disable_console_input'},
       {'do': 'launch.restore_console_input', 'expect': 'EFI_SUCCESS'},
       {'do': 'check_variable', 'name': 'QuillonToggleState', 'guid': '1D5E9BBE-47BD-4C80-9956-938AAD65DC7E',
        'data': 'c5'},
       {'do': 'launch.keyboard', 'handle': 'gone', 'toggle': '0x80'})j"),
     {"non-USB keyboard reinstalled on handle#3, toggle state 0x81, 1 pending keys; 0 notifications ran",
      "USB keyboard uninstalled from handle#4; 0 notifications ran",
      "no keyboard installed by a step is on handle \"gone\"",
      "    devices:\n      keyboard handle#3: SetState(0x80)\n",
      "USB keyboard reinstalled on handle#3, toggle state 0xC5, 2 pending keys",
      "    devices:\n      keyboard handle#3: ReadKeyStrokeEx x1, 1 keys left\n      keyboard handle#3: SetState(0x85)\n",
      "non-USB keyboard on handle#7, toggle state 0x80", "every expectation met"},
     {}},
    {"a_reinstalled_graphics_output_is_the_one_the_display_mode_uses",
     scenario(R"j({'do': 'launch.graphics_output', 'handle': 'console', 'modes': [{'width': 800, 'height': 600}]},
       {'do': 'launch.text_output', 'handle': 'console', 'console': true, 'modes': [{'columns': 80, 'rows': 25}]},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40'},
       {'do': 'launch.graphics_output', 'op': 'reinstall', 'handle': 'console',
        'modes': [{'width': 1024, 'height': 768}, {'width': 800, 'height': 600, 'set_fails': true}]},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_UNSUPPORTED'},
       {'do': 'launch.graphics_output', 'op': 'reinstall', 'current': 1,
        'modes': [{'width': 1024, 'height': 768}, {'width': 800, 'height': 600}]},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_SUCCESS'},
       {'do': 'launch.graphics_output', 'op': 'uninstall'},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_UNSUPPORTED'},
       {'do': 'launch.graphics_output', 'op': 'reinstall', 'modes': [], 'expect': 'EFI_NOT_FOUND'},
       {'do': 'signal', 'event': 'ready_to_boot'})j"),
     {"graphics output reinstalled on handle#3, 2 modes, current 0; 0 notifications ran",
      "    devices:\n      graphics handle#3: SetMode(1)\n      graphics handle#3: mode now 0\n",
      "graphics output reinstalled on handle#3, 2 modes, current 1",
      "graphics output uninstalled from handle#3; 0 notifications ran", "no graphics output installed by a step",
      "every expectation met"},
     {}},
    {"a_reinstalled_console_text_output_keeps_the_console_and_an_uninstalled_one_stays_named",
     scenario(R"j({'do': 'launch.graphics_output', 'handle': 'console', 'modes': [{'width': 800, 'height': 600}]},
       {'do': 'launch.text_output', 'handle': 'console', 'console': true, 'current': 0,
        'modes': [{'columns': 100, 'rows': 31}, {'columns': 80, 'rows': 25}]},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'launch.request_launch', 'flags': '0x40'},
       {'do': 'launch.text_output', 'op': 'reinstall', 'handle': 'console', 'attribute': '0x1F',
        'modes': [{'columns': 80, 'rows': 25}]},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_SUCCESS'},
       {'do': 'launch.text_output', 'op': 'uninstall', 'handle': 'console'},
       {'do': 'launch.set_application_display_mode', 'expect': 'EFI_UNSUPPORTED'}, {'do': 'signal', 'event': 'ready_to_boot'}
       )j"),
     {"text output reinstalled on handle#3, 1 modes, current 0, attribute 0x1F, the console output; "
      "0 notifications ran",
      "text output uninstalled from handle#3; the system table's ConOut still names the withdrawn one",
      "text handle#3 (withdrawn): SetMode(0)\n      text handle#3 (withdrawn): SetAttribute(0x1F)",
      "every expectation met"},
     {}},
    {"a_second_device_of_a_kind_on_one_handle_is_refused_and_not_kept",
     scenario(R"j({'do': 'launch.graphics_output', 'handle': 'console', 'modes': [{'width': 800, 'height': 600}]},
       {'do': 'launch.graphics_output', 'handle': 'console', 'modes': [{'width': 640, 'height': 480}],
        'expect': 'EFI_INVALID_PARAMETER'},
       {'do': 'launch.text_output', 'handle': 'console', 'modes': [{'columns': 80, 'rows': 25}]},
       {'do': 'launch.text_output', 'handle': 'console', 'modes': [{'columns': 80, 'rows': 25}],
        'expect': 'EFI_INVALID_PARAMETER'},
       {'do': 'launch.keyboard', 'handle': 'kb'},
       {'do': 'launch.keyboard', 'handle': 'kb', 'expect': 'EFI_INVALID_PARAMETER'},
       {'do': 'launch.graphics_output', 'op': 'uninstall', 'handle': 'console'},
       {'do': 'launch.graphics_output', 'op': 'uninstall', 'handle': 'console', 'expect': 'EFI_NOT_FOUND'})j"),
     {"graphics output is already on handle#", "text output is already on handle#", "keyboard is already on handle#",
      "graphics output uninstalled from handle#", "every expectation met"},
     {}},
    {"feature_block_before_entry_and_inside_it_withdraws_boot_next",
     scenario(R"j({'do': 'set_variable', 'name': 'BootNext', 'attributes': 'NV+BS+RT', 'data': '01 00'},
       {'do': 'launch.feature_block', 'block': '00 00 00 00 00 00 00 40 00 00 00 00 00'},
       )j" + std::string(kStart) +
              R"j(,
       {'do': 'check_variable', 'name': 'BootNext', 'data': '01 00'},
       {'do': 'launch.feature_block', 'op': 'reinstall', 'block': '00 00 00 00 00 00 00 c0'},
       {'do': 'launch.feature_block', 'op': 'uninstall'},
       {'do': 'launch.feature_block', 'op': 'uninstall', 'expect': 'EFI_NOT_FOUND'})j"),
     {"platform feature block 00000000000000400000000000 installed on handle#",
      "platform feature block 00000000000000c0 reinstalled on handle#", "every expectation met"},
     {"\"block\": \"00000000000000c0\""}},
    {"a_feature_block_arriving_inside_the_entry_is_captured_before_boot_next_is_read",
     scenario(R"j({'do': 'set_variable', 'name': 'BootNext', 'attributes': 'NV+BS+RT', 'data': '01 00'},
       {'do': 'start', 'driver': 'quillon-boot-driver', 'before_installation': [
         {'do': 'launch.feature_block', 'block': '00 00 00 00 00 00 00 c0 00 00 00 00 00', 'expect': 'EFI_SUCCESS'}]},
       {'do': 'check_variable', 'name': 'BootNext', 'absent': true})j"),
     {"before installation: launch.feature_block => EFI_SUCCESS (as expected)", "every expectation met"},
     {}},
    {"a_system_table_below_uefi_2_is_refused",
     scenario(R"j({'do': 'system_table', 'revision': '0x1FFFF'},
       {'do': 'start', 'driver': 'quillon-boot-driver', 'expect': 'EFI_INCOMPATIBLE_VERSION'},
       {'do': 'system_table', 'revision': '0x20000'},
       {'do': 'start', 'driver': 'quillon-boot-driver', 'expect': 'EFI_SUCCESS'},
       {'do': 'launch.is_launch_requested', 'flags': '0x40', 'expect': 'TRUE'})j"),
     {"revision 0x1FFFF, was 0x", "revision 0x20000, was 0x1FFFF", "every expectation met"},
     {}},
};

// Fragments that span several lines also fix order and indentation, so a change to the report
// layout has to be carried into the rows. In the failing-mode case SetMode(1) has to appear before
// SetMode(2) and "mode now 2", which shows that the 800 x 600 mode that fails is tried first and
// the next one of that size is then used. The revision case takes both sides of the limit: 0x1FFFF
// is refused, and 0x20000, one higher, starts on the same platform, so a refused start must leave
// nothing that hinders a second one.
SCENARIO_TABLE(LaunchScenarios, kCases);

}  // namespace
