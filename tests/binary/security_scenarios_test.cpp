// Small dxe-host scenarios of the security area, one per case: every member of
// Security, Security2 and Deferred Image Load with any argument, the veto
// protocol's answers, firmware volumes and the descriptor file given at any
// step, test handlers in the driver's registry, and steps inside the driver's
// entry. Each runs through the loader and natively, text and --json.
#include "tests/binary/scenario_table.h"

namespace {

using scenario_table::Case;

// A platform with the settle delay skipped, then the driver started.
std::string scenario(const std::string& steps, const std::string& platform = "") {
  // `steps` is the inside of the JSON array: steps joined by commas, without the brackets.
  // `platform` holds further members of the platform object, and the comma before it is written
  // only when it is not empty, because JSON allows no trailing comma after the HOB list. An empty
  // `platform` thus gives an object with the hobs member alone. The settle-skip HOB is part of
  // every scenario built here, so a case never has to ask for it.
  return R"j({"platform": {"hobs": [{"guid": "EFI_SETTLE_SKIP_HOB"}])j" + std::string(platform.empty() ? "" : ", ") +
         platform + R"j(}, "steps": [)j" + steps + "]}";
}

// A complete step without a trailing comma, so text placed after it has to open with one, as the
// cases do. It is wrapped in std::string where it is joined, because two character pointers cannot
// be added. Its place in the list matters: the two cases with a descriptor file put their volume
// in front of it, so that the file is there when the driver starts. The last case writes its own
// start step instead, since it needs before_installation, whose steps run before the driver's
// protocols are published.
const char* const kStart = R"j({"do": "start", "driver": "image-security-driver", "expect": "EFI_SUCCESS"})j";

// The quotes are part of the value, so it can be pasted as a JSON string after "path":, while the
// expected report lines spell the same path without them. It must stay above kCases: both are
// built at run time in order of definition, and the table reads this string while it is being
// built. In the raw bytes of the --json report, its PCI node ends in 00 1c, function before
// device, and the offset node ends with the start 0 and the end 0x7FFF as 64-bit little-endian
// numbers.
const std::string kRom = "\"PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF)\"";

const Case kCases[] = {
    {"file_authentication_takes_any_path_buffer_and_size",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.file_authentication", "path": null, "buffer": null, "expect": "EFI_INVALID_PARAMETER"},
       {"do": "security.file_authentication", "path": null, "buffer": "4d 5a", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": )j" +
              kRom + R"j(, "size": 4096, "boot_policy": 7,
        "this": null, "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": {"bytes": "01 01 06 00 00 02 7f ff 04 00"}, "buffer": null,
        "size": "0xFFFFFFFFFFFFFFFF", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": {"bytes": "01 01 03 00"}, "expect": "EFI_ACCESS_DENIED"})j"),
     {"image (no path), 0 bytes (NULL buffer)", "image (no path), 2 bytes\n",
      "image PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF), 4096 bytes, boot policy 7, This NULL",
      "image Pci(0x2,0x0), 18446744073709551615 bytes (NULL buffer)", "image (invalid path), 512 bytes",
      "every expectation met"},
     {R"j("buffer": "NULL")j", R"j("this": "NULL")j", R"j("size": 4096)j"}},
    {"get_image_info_with_any_index_and_null_outputs",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.file_authentication", "path": )j" +
              kRom + R"j(, "boot_policy": true},
       {"do": "security.get_image_info", "index": 0, "keep": "rom", "expect": "EFI_SUCCESS"},
       {"do": "security.get_image_info", "index": 1, "expect": "EFI_NOT_FOUND"},
       {"do": "security.get_image_info", "index": "0xFFFFFFFFFFFFFFFF", "expect": "EFI_NOT_FOUND"},
       {"do": "security.get_image_info", "index": 0, "null": ["This"], "expect": "EFI_INVALID_PARAMETER"},
       {"do": "security.get_image_info", "index": 0, "null": ["ImageDevicePath"], "expect": "EFI_INVALID_PARAMETER"},
       {"do": "security.get_image_info", "index": 0, "null": ["Image"], "expect": "EFI_INVALID_PARAMETER"},
       {"do": "security.get_image_info", "index": 0, "null": ["ImageSize"], "expect": "EFI_INVALID_PARAMETER"},
       {"do": "security.get_image_info", "index": 0, "null": ["BootOption"], "expect": "EFI_INVALID_PARAMETER"},
       {"do": "signal", "event": "end_of_dxe"},
       {"do": "security.file_authentication", "path": {"kept": "rom"}, "expect": "EFI_SUCCESS"},
       {"do": "security.get_image_info", "index": 1, "expect": "EFI_NOT_FOUND"},
       {"do": "security.get_image_info", "index": 0, "expect": "EFI_NOT_FOUND"})j"),
     {"[3] security.get_image_info\n    => EFI_SUCCESS (as expected)\n"
      "    GetImageInfo(This, 0, &ImageDevicePath, &Image, &ImageSize, &BootOption)\n"
      "    ImageDevicePath: PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF)\n    kept as \"rom\"\n"
      "    Image: NULL\n    ImageSize: 0\n    BootOption: TRUE",
      "[4] security.get_image_info\n    => EFI_NOT_FOUND (as expected)\n"
      "    GetImageInfo(This, 1, &ImageDevicePath, &Image, &ImageSize, &BootOption)\n"
      "    ImageDevicePath: unchanged\n    Image: unchanged\n    ImageSize: unchanged\n    BootOption: unchanged",
      "GetImageInfo(NULL, 0, &ImageDevicePath, &Image, &ImageSize, &BootOption)",
      "GetImageInfo(This, 0, NULL, &Image, &ImageSize, &BootOption)",
      "GetImageInfo(This, 0, &ImageDevicePath, &Image, &ImageSize, NULL)",
      "[12] security.file_authentication\n    => EFI_SUCCESS (as expected)\n"
      "    image PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0x7FFF), 512 bytes",
      "every expectation met"},
     {R"j("image_device_path_bytes": "02010c00d041030a0000000001010600001c04081800000000000000000000000000ff7f0000000000007fff0400")j",
      R"j("image_size": 0)j", R"j("boot_option": "TRUE")j"}},
    {"a_kept_path_nobody_kept_is_refused",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.file_authentication", "path": {"kept": "nothing"}, "expect": "refused"})j"),
     {"nothing was kept as \"nothing\""},
     {}},
    {"file_authentication_state_passes_its_status_to_the_handlers",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.handler", "name": "state", "mask": "0x10", "results": ["EFI_SUCCESS", "EFI_SECURITY_VIOLATION"]},
       {"do": "security.file_authentication_state", "path": "PciRoot(0x0)/Pci(0x2,0x0)",
        "authentication_status": "0xFFFFFFFF", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication_state", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "this": null,
        "expect": "EFI_SECURITY_VIOLATION"},
       {"do": "security.file_authentication_state", "path": null, "expect": "EFI_INVALID_PARAMETER"})j"),
     {"state call 1: AuthenticationStatus 0xFFFFFFFF, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer NULL, FileSize 0, "
      "BootPolicy 0 -> EFI_SUCCESS",
      "state call 2: AuthenticationStatus 0x0", "every expectation met"},
     {R"j("authentication_status": 4294967295)j"}},
    {"handlers_keep_measure_last_order_stop_at_a_refusal_and_may_register_more",
     scenario(std::string(kStart) + R"j(,
       {"do": "signal", "event": "end_of_dxe"},
       {"do": "security.handler", "name": "m", "mask": "0x04"},
       {"do": "security.handler", "name": "v", "mask": "0x01", "results": ["EFI_SUCCESS", "EFI_ACCESS_DENIED"],
        "on_call": [{"call": 1, "register": [{"name": "late", "mask": "0x01", "result": "EFI_WARN_UNKNOWN_GLYPH"}]}]},
       {"do": "security.handler", "name": "path", "mask": "0x08"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "buffer": false,
        "expect": "EFI_SUCCESS"})j"),
     {"register m (mask 0x00000004) -> EFI_SUCCESS",
      "    handlers:\n      v call 1: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer set, FileSize 512, "
      "BootPolicy 0 -> EFI_SUCCESS\n      register late (mask 0x00000001) -> EFI_SUCCESS\n"
      "      late call 1: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer set, FileSize 512, "
      "BootPolicy 0 -> EFI_WARN_UNKNOWN_GLYPH\n      m call 1:",
      "    handlers:\n      v call 2: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer set, FileSize "
      "512, BootPolicy 0 -> EFI_ACCESS_DENIED\n    calls:",
      "    handlers:\n      path call 1: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer NULL, "
      "FileSize 0, BootPolicy 0 -> EFI_SUCCESS\n    calls:",
      "every expectation met"},
     {R"j("v call 2: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer set, FileSize 512, BootPolicy 0 -> EFI_ACCESS_DENIED")j"}},
    {"veto_answers_by_path_by_script_and_after_uninstall",
     scenario(std::string(kStart) + R"j(,
       {"do": "signal", "event": "end_of_dxe"},
       {"do": "security.veto", "verdicts": [{"path": "PciRoot(0x0)/Pci(0x2,0x0)", "verdict": 1},
                                            {"path": "PciRoot(0x0)/Pci(0x3,0x0)", "verdict": 1, "status": "EFI_WARN_UNKNOWN_GLYPH"}],
        "script": [{"verdict": 1, "status": "EFI_DEVICE_ERROR"}]},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_SECURITY_VIOLATION"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x3,0x0)", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "buffer": false,
        "expect": "EFI_SECURITY_VIOLATION"},
       {"do": "security.veto", "op": "reinstall", "verdicts": [{"path": "PciRoot(0x0)/Pci(0x2,0x0)", "verdict": 2}]},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_SUCCESS"},
       {"do": "security.veto", "op": "uninstall"},
       {"do": "security.veto", "op": "uninstall", "expect": "EFI_NOT_FOUND"})j"),
     {"veto protocol installed on handle#", "    veto:\n      CheckDevicePath PciRoot(0x0)/Pci(0x2,0x0)",
      "veto protocol reinstalled on handle#", "veto protocol uninstalled from handle#", "every expectation met"},
     {R"j("veto": [)j"}},
    {"volumes_trusted_by_descriptor_file_parent_and_hob",
     scenario(R"j(
       {"do": "security.volume", "name": "11111111-0000-0000-0000-000000000001", "handle": "outer",
        "descriptor_file": {"entries": [{"name": "11111111-0000-0000-0000-000000000001", "attributes": "0x200"},
                                        {"name": "44444444-0000-0000-0000-000000000004", "attributes": "0x0"}]}},
       )j" + std::string(kStart) +
              R"j(,
       {"do": "security.volume", "name": "22222222-0000-0000-0000-000000000002", "parent": "outer"},
       {"do": "security.volume", "name": "33333333-0000-0000-0000-000000000003", "block": false},
       {"do": "security.volume", "name": "44444444-0000-0000-0000-000000000004", "parent": "outer"},
       {"do": "security.volume", "name": "55555555-0000-0000-0000-000000000005", "path": null, "parent": "outer"},
       {"do": "security.volume", "name": "66666666-0000-0000-0000-000000000006", "physical_address_status": "EFI_DEVICE_ERROR"},
       {"do": "security.file_authentication", "path": "Fv(22222222-0000-0000-0000-000000000002)/FvFile(22222222-0000-0000-0000-000000000009)", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "Fv(33333333-0000-0000-0000-000000000003)/FvFile(22222222-0000-0000-0000-000000000009)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": "Fv(44444444-0000-0000-0000-000000000004)/FvFile(22222222-0000-0000-0000-000000000009)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": "Fv(66666666-0000-0000-0000-000000000006)/FvFile(22222222-0000-0000-0000-000000000009)", "expect": "EFI_ACCESS_DENIED"})j"),
     {"volume 11111111-0000-0000-0000-000000000001 on handle#1 at 0xF0000000",
      "device path Fv(22222222-0000-0000-0000-000000000002), block protocol, parent handle#1",
      "device path Fv(33333333-0000-0000-0000-000000000003), no block protocol",
      "device path none, block protocol, parent handle#1", "GetPhysicalAddress EFI_DEVICE_ERROR",
      "every expectation met"},
     {R"j("base": "0xF0000000")j"}},
    {"a_descriptor_file_with_a_wrong_signature_gives_no_table",
     scenario(R"j(
       {"do": "security.volume", "name": "11111111-0000-0000-0000-000000000001",
        "descriptor_file": {"signature": "0x4C4D4F53", "entries": [{"name": "11111111-0000-0000-0000-000000000001", "attributes": "0x200"}]}},
       )j" + std::string(kStart) +
              R"j(,
       {"do": "security.file_authentication", "path": "Fv(11111111-0000-0000-0000-000000000001)/FvFile(22222222-0000-0000-0000-000000000009)", "expect": "EFI_ACCESS_DENIED"})j"),
     {"every expectation met"},
     {}},
    {"devices_on_the_path_decide_the_origin",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.device", "kind": "pci_io", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "attributes": "0x4000"},
       {"do": "security.device", "kind": "pci_io", "path": "PciRoot(0x0)/Pci(0x3,0x0)"},
       {"do": "security.device", "kind": "pci_io", "path": "PciRoot(0x0)/Pci(0x4,0x0)", "attributes": "0x4000",
        "attributes_status": "EFI_DEVICE_ERROR"},
       {"do": "security.device", "kind": "load_file", "path": "VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)", "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x3,0x0)/Offset(0x0,0xFFFF)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x4,0x0)/Offset(0x0,0xFFFF)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "security.file_authentication", "path": "VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)/FvFile(22222222-0000-0000-0000-000000000009)",
        "expect": "EFI_SUCCESS"})j"),
     {"PCI I/O, attributes 0x4000 on handle#", "PCI I/O, attributes 0x4000, Attributes EFI_DEVICE_ERROR on handle#",
      "Load File on handle#", "every expectation met"},
     {}},
    // The signature service digests the image buffer a caller gave FileAuthentication,
    // as a platform's own service does: the image whose SHA-256 Authenticode digest
    // db lists (made by efitools' hash-to-efi-sig-list) runs; the same image with
    // eight bytes appended (hashed as data after the last section) is refused.
    {"an_image_given_to_file_authentication_is_digested_by_the_signature_service",
     scenario(
         std::string(kStart) + R"j(,
       {"do": "install_protocol", "guid": "VERIFICATION_TRIGGER_PROTOCOL"},
       {"do": "signal", "event": "end_of_dxe"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)",
        "buffer": {"file": ")j" DXE_SOURCE_DIR R"j(/scenarios/secure-boot/unsigned.efi"}, "expect": "EFI_SUCCESS"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0xFFFF)",
        "buffer": [{"file": ")j" DXE_SOURCE_DIR R"j(/scenarios/secure-boot/unsigned.efi"}, "00 00 00 00 00 00 00 00"],
        "expect": "EFI_ACCESS_DENIED"})j",
         R"j("secure_boot": {"secure_boot": 1, "db": "2616c4c14c509240aca941f9369343284c000000000000003000000050ab5d6046e00043abb63dd810dd8b23d11f462d9bc624ac41fa6587d5122e65f5cfed867a9b1c68e1726abe0f3d1057"})j"),
     {"every expectation met"},
     {}},
    {"a_volume_parent_nobody_named_is_refused",
     scenario(std::string(kStart) + R"j(,
       {"do": "security.volume", "name": "11111111-0000-0000-0000-000000000001", "parent": "nobody", "expect": "refused"})j"),
     {"no handle is named \"nobody\""},
     {}},
    {"steps_inside_the_entry_run_before_its_protocols",
     scenario(R"j({"do": "start", "driver": "image-security-driver", "before_installation": [
         {"do": "security.get_image_info", "expect": "not built yet"},
         {"do": "security.handler", "name": "early", "mask": "0x04"},
         {"do": "signal", "event": "end_of_dxe"}]},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_ACCESS_DENIED"},
       {"do": "signal", "event": "end_of_dxe"},
       {"do": "security.file_authentication", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "expect": "EFI_SUCCESS"})j"),
     {"before installation: security.get_image_info => not built yet (as expected)\n"
      "      no Deferred Image Load protocol is published",
      "before installation: signal => signalled\n      02CE967A-DD7E-4FFC-9EE7-810CF0470880 (End of DXE) signalled; "
      "0 notifications ran",
      "register early (mask 0x00000004) -> EFI_SUCCESS",
      "early call 1: AuthenticationStatus 0x0, File PciRoot(0x0)/Pci(0x2,0x0), FileBuffer set",
      "every expectation met"},
     {R"j("before_installation": [)j"}},
};

// Every case becomes one test that starts the host four times: with --calls and with --json, each
// through the loader and natively. The case name becomes part of the test name, so it has to be
// unique in the table and made of letters, digits and underscores. A new case needs only a new
// table entry. Its expected strings must hold for both modes, because the two reports are compared
// as a whole before the loader's one is searched, so text that differs from run to run, such as a
// real address or a time, would fail the comparison.
SCENARIO_TABLE(SecurityScenarios, kCases);

}  // namespace
