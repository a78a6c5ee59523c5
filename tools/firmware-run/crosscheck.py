"""The cross-check: the platform of a firmware run, described as a dxe-host
scenario from the transcript (the variables as the firmware held them before the
drivers started, the emulator's configuration space as the application dumped
it, the same platform protocols and images, the same calls in the same order),
run by dxe-host, and every answer of the drivers under the outside firmware
compared with dxe-host's.

Answers compared: statuses of every call, the deferred images' paths and boot
options, the image execution information table's bytes, the root hot-plug
controller list, each port's HpcState, Attributes and 186 padding bytes, the
launch driver's flags, statuses and token writes, and the variables at four
points (after the launch driver's entry, after RequestLaunch, after
RestoreConsoleInput, after ReadyToBoot): names, attributes and bytes.

dxe-host's --json report is read defensively: a step is found by the answer key
given as its "note", and a value by searching the step for a member of that
name in any spelling (HpcState, hpc_state, hpcState), so a change of key style
does not blind the comparison; a value that cannot be found is a difference."""
import json
import os
import re
import subprocess

import transcript as tr

APPLICATION_FILE = "658D56F0-4364-4721-B70E-732DDC8A2771"
VOLUME_NAME = "5C0B6A42-1F3D-4E57-9A21-7E550C3B8814"
VERIFICATION_TRIGGER = "3AA83745-9454-4F7A-A7C0-90DBD02FAB8E"
IMAGES = {"in_db": "quillon-boot-driver", "not_in_db": "hotplug-padding-driver", "in_dbx": "image-security-driver"}
VARIABLE_POINTS = {"after_entry": "start.quillon-boot-driver", "after_request": "launch.request_launch",
                   "after_restore": "launch.restore_console_input.again",
                   "after_ready_to_boot": "platform.signal_ready_to_boot"}
EFI_FV_FILETYPE_APPLICATION = 9
EFI_SECTION_PE32 = 16

STATUS_NAMES = {
    0: "EFI_SUCCESS", 2: "EFI_INVALID_PARAMETER", 3: "EFI_UNSUPPORTED", 5: "EFI_BUFFER_TOO_SMALL",
    8: "EFI_WRITE_PROTECTED", 9: "EFI_OUT_OF_RESOURCES", 14: "EFI_NOT_FOUND", 15: "EFI_ACCESS_DENIED",
    20: "EFI_ALREADY_STARTED", 21: "EFI_ABORTED", 26: "EFI_SECURITY_VIOLATION",
}


def status_name(hex_text):
    value = int(hex_text, 16)
    if value == 0:
        return "EFI_SUCCESS"
    if value >> 63:
        return STATUS_NAMES.get(value & ~(1 << 63), hex_text)
    return hex_text


def pci_dump(text):
    """The lspci -xxxx lines between 'pcidump begin' and 'pcidump end'."""
    out, inside = [], False
    for line in tr.lines(text):
        if line == "pcidump begin":
            inside = True
        elif line == "pcidump end":
            inside = False
        elif inside and line.startswith("pcidump "):
            out.append(line[len("pcidump "):])
    return out


def answer(answers, key, problems):
    if key not in answers:
        problems.append("the transcript has no answer " + key)
        return None
    return answers[key]


def scenario(text, efi_dir, out):
    """The scenario and the list of (answer key, step index) it was built from."""
    answers = tr.answers(text)
    problems = []
    variables = []
    for name, guid, attributes, data in tr.variables(text, "before"):
        if attributes is not None:
            variables.append({"name": name, "guid": guid, "attributes": "0x%X" % attributes, "data": data.hex()})
    dump = pci_dump(text)
    if not dump:
        problems.append("the transcript has no configuration space dump")
    with open(os.path.join(out, "lspci.txt"), "w") as f:
        f.write("\n".join(dump) + "\n")
    switches = answer(answers, "platform.processor_port_switches", problems) or "00000000"
    feature = answer(answers, "platform.feature_block", problems) or "00" * 13
    volume_path = answer(answers, "security.path.in_db", problems) or ""
    image_path = lambda key: {"bytes": answer(answers, "security.path." + key, problems) or "7fff0400"}
    image_file = lambda key: {"file": os.path.join(efi_dir, IMAGES[key] + ".efi")}
    partition = re.sub(r"0404[0-9a-f]{4}(?:[0-9a-f]{4})*?0000007fff0400$", "7fff0400", volume_path)

    steps = []

    def step(key, body):
        body = dict(body)
        body["note"] = key
        steps.append(body)

    step("platform.feature_block", {"do": "launch.feature_block", "block": feature})
    step("platform.install_pcd", {"do": "launch.pcd"})
    step("platform.install_volume", {"do": "security.volume", "name": VOLUME_NAME, "path": "Fv(%s)" % VOLUME_NAME,
                                     "files": [{"name": APPLICATION_FILE, "type": EFI_FV_FILETYPE_APPLICATION,
                                                "sections": [{"type": EFI_SECTION_PE32,
                                                              "data": "4d5a" + "00" * 510}]}]})
    for driver in ("image-security-driver", "hotplug-padding-driver", "quillon-boot-driver"):
        step("start." + driver, {"do": "start", "driver": driver})
    step("security.defer.in_db", {"do": "security.file_authentication", "path": image_path("in_db"),
                                  "buffer": image_file("in_db"), "boot_policy": False})
    step("security.defer.in_db.again", {"do": "security.file_authentication", "path": image_path("in_db"),
                                        "buffer": image_file("in_db"), "boot_policy": False})
    step("security.defer.not_in_db", {"do": "security.file_authentication", "path": image_path("not_in_db"),
                                      "buffer": image_file("not_in_db"), "boot_policy": True})
    step("security.neither_path_nor_buffer", {"do": "security.file_authentication", "path": None, "buffer": None,
                                              "size": 0})
    step("security.state", {"do": "security.file_authentication_state", "path": image_path("in_db")})
    step("security.state_null", {"do": "security.file_authentication_state", "path": None})
    for index in range(3):
        step("security.deferred.%d" % index, {"do": "security.get_image_info", "index": index})
    step("platform.install_verification_trigger", {"do": "install_protocol", "guid": VERIFICATION_TRIGGER})
    step("platform.signal_end_of_dxe", {"do": "signal", "event": "end_of_dxe"})
    for key in ("in_db", "not_in_db", "in_dbx"):
        step("security.verify." + key, {"do": "security.file_authentication", "path": image_path(key),
                                        "buffer": image_file(key), "boot_policy": False})
    step("security.deferred.after", {"do": "security.get_image_info", "index": 0})
    step("security.execution_table", {"do": "security.execution_table"})
    step("hotplug.root_list", {"do": "hotplug.get_root_hpc_list"})
    for name, device in (("00_01.0", 1), ("00_1C.0", 0x1C)):
        path = "PciRoot(0x0)/Pci(0x%X,0x0)" % device
        address = "0x%X" % (device << 16)
        step("hotplug.%s.initialize" % name, {"do": "hotplug.initialize_root_hpc", "path": path, "address": address,
                                              "event": "initialized_" + name})
        step("hotplug.%s.padding" % name, {"do": "hotplug.get_resource_padding", "path": path, "address": address})
    step("hotplug.03_00.0.padding", {"do": "hotplug.get_resource_padding",
                                     "path": "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
                                     "address": "0x3000000"})
    step("launch.is_launch_requested.0x40", {"do": "launch.is_launch_requested", "flags": "0x40"})
    step("launch.supported_flags", {"do": "launch.get_supported_flags", "mask": 1})
    step("launch.request_launch", {"do": "launch.request_launch", "launch_enabled": 1, "reserved": 0,
                                   "flags": "0xC0", "application_flag": 1})
    step("launch.is_active", {"do": "launch.is_active"})
    step("launch.application_flag", {"do": "launch.get_application_flag"})
    step("launch.restore_console_input", {"do": "launch.restore_console_input"})
    step("launch.restore_console_input.again", {"do": "launch.restore_console_input"})
    step("launch.set_application_display_mode", {"do": "launch.set_application_display_mode"})
    step("platform.signal_ready_to_boot", {"do": "signal", "event": "ready_to_boot"})

    return {
        "description": "the platform of a firmware run under U-Boot's UEFI, from its transcript",
        "platform": {
            "variables": variables,
            "pci_config_dump": "lspci.txt",
            "hotplug": {"port_tables": [{"protocol": "processor_port", "switches": switches}]},
            "security": {"block_devices": [{"path": {"bytes": partition}, "removable": False}]},
            "secure_boot": {},
        },
        "steps": steps,
    }, problems


def norm(key):
    return re.sub(r"[^a-z0-9]", "", key.lower())


def find(node, name):
    """The first value of a member called `name` (any spelling) anywhere in node."""
    want = norm(name)
    if isinstance(node, dict):
        for k, v in node.items():
            if norm(k) == want:
                return v
        for v in node.values():
            found = find(v, name)
            if found is not None:
                return found
    elif isinstance(node, list):
        for v in node:
            found = find(v, name)
            if found is not None:
                return found
    return None


def as_number(value):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        m = re.match(r"^(0x[0-9A-Fa-f]+|\d+)", value.strip())
        if m:
            return int(m.group(1), 0)
        if value.strip().upper() in ("TRUE", "FALSE"):
            return 1 if value.strip().upper() == "TRUE" else 0
    return None


def step_status(step):
    for name in ("status", "result"):
        value = find(step, name)
        if isinstance(value, str) and value.startswith("EFI_"):
            return value
    return None


def read_dump(folder):
    """{(name, guid): (attributes, bytes)} of an efivarfs folder."""
    found = {}
    if not os.path.isdir(folder):
        return found
    for entry in os.listdir(folder):
        m = re.match(r"^(.+)-([0-9A-Fa-f-]{36})$", entry)
        if not m:
            continue
        with open(os.path.join(folder, entry), "rb") as f:
            content = f.read()
        if len(content) < 4:
            continue
        found[(m.group(1), m.group(2).upper())] = (int.from_bytes(content[:4], "little"), content[4:])
    return found


def compare(text, report, steps, dumps):
    """Differences between the transcript's answers and dxe-host's report."""
    answers = tr.answers(text)
    differences = []
    by_note = {}
    for index, s in enumerate(report.get("steps", [])):
        note = s.get("note") if isinstance(s, dict) else None
        if note is None and index < len(steps):
            note = steps[index]["note"]
        by_note[note] = (index + 1, s)

    compared = [0]

    def differ(key, ours, theirs, absent_is_missing=True):
        compared[0] += 1
        if absent_is_missing and (ours is None or theirs is None):
            differences.append("%s: missing on %s" % (key, "both sides" if ours is None and theirs is None
                                                       else "the U-Boot side" if ours is None else "dxe-host's side"))
        elif ours != theirs:
            differences.append("%s: U-Boot %s, dxe-host %s" % (key, ours, theirs))

    for s in steps:
        if s["note"] not in by_note:
            differences.append("dxe-host's report has no step " + s["note"])

    for note, (number, s) in by_note.items():
        value = answers.get(note, "")
        # Status answers: success, or an error (the high bit set).
        if re.match(r"^0x[0-9A-F]+$", value) and (value == "0x0" or int(value, 16) >> 63):
            differ(note, status_name(value), step_status(s))

    for index in range(2):
        key = "security.deferred.%d" % index
        if key not in by_note:
            continue
        s = by_note[key][1]
        path = find(s, "image_device_path_bytes")
        if path is None:
            path = find(find(s, "ImageDevicePath") or {}, "bytes")
        differ(key + ".path", answers.get(key + ".path"), path)
        differ(key + ".boot_option", as_number(answers.get(key + ".boot_option", "")), as_number(find(s, "BootOption")))

    if "security.execution_table" in by_note:
        s = by_note["security.execution_table"][1]
        theirs = find(s, "bytes")
        differ("security.execution_table", answers.get("security.execution_table"), theirs if theirs else "-")
        theirs = find(s, "authorizing_db_entry")
        differ("security.authorizing_db_entry", answers.get("security.authorizing_db_entry"), theirs if theirs else "-")

    if "hotplug.root_list" in by_note:
        s = by_note["hotplug.root_list"][1]
        differ("hotplug.root_list.count", as_number(answers.get("hotplug.root_list.count", "")),
               as_number(find(s, "HpcCount")))
        entries = find(s, "HpcList") or []
        for i, entry in enumerate(entries if isinstance(entries, list) else []):
            differ("hotplug.root_list.%d" % i, answers.get("hotplug.root_list.%d" % i),
                   find(find(entry, "HpcDevicePath") or {}, "bytes"))
    for name in ("00_01.0", "00_1C.0", "03_00.0"):
        key = "hotplug.%s.padding" % name
        if key in by_note:
            s = by_note[key][1]
            differ(key + ".state", as_number(answers.get(key + ".state", "")), as_number(find(s, "HpcState")))
            differ(key + ".attributes", as_number(answers.get(key + ".attributes", "")),
                   as_number(find(s, "Attributes")))
            differ(key + ".bytes", answers.get(key + ".bytes"), find(find(s, "Padding") or {}, "bytes"))
        key = "hotplug.%s.initialize" % name
        if key in by_note:
            differ(key + ".state", as_number(answers.get(key + ".state", "")), as_number(find(by_note[key][1], "HpcState")))

    if "launch.supported_flags" in by_note:
        s = by_note["launch.supported_flags"][1]
        theirs = find(s, "mask")
        differ("launch.supported_flags", as_number(answers.get("launch.supported_flags", "")),
               as_number(theirs if theirs is not None else find(s, "result")))

    ours_tokens = []
    for line in tr.lines(text):
        m = re.match(r"^answer launch\.token\.\d+ (\d+)=(\d+)$", line)
        if m:
            ours_tokens.append((int(m.group(1)), int(m.group(2))))
    theirs_tokens = []
    for note, (number, s) in sorted(by_note.items(), key=lambda item: item[1][0]):
        tokens = find(s, "tokens")
        for t in tokens if isinstance(tokens, list) else []:
            if isinstance(t, str):
                m = re.match(r"^token (\d+) = (\S+)$", t)
                token, value = (int(m.group(1)), as_number(m.group(2))) if m else (None, None)
            else:
                token, value = as_number(find(t, "token")), as_number(find(t, "value"))
            if token is not None:
                theirs_tokens.append((token, value))
    differ("launch.tokens", ours_tokens, theirs_tokens)

    for point, key in VARIABLE_POINTS.items():
        if key not in by_note:
            differences.append("no dxe-host step for " + key)
            continue
        store = read_dump(os.path.join(dumps, "%03d" % by_note[key][0]))
        for name, guid, attributes, data in tr.variables(text, point):
            theirs = store.get((name, guid.upper()))
            ours = None if attributes is None else (attributes, data)
            differ("variable %s %s" % (point, name),
                   "absent" if ours is None else (hex(ours[0]), ours[1].hex()),
                   "absent" if theirs is None else (hex(theirs[0]), theirs[1].hex()))
    return differences, compared[0]


def run(text, dxe_host, efi_dir, out):
    """Builds and runs the scenario; returns the differences (empty: none)."""
    folder = os.path.join(out, "crosscheck")
    os.makedirs(folder, exist_ok=True)
    built, problems = scenario(text, os.path.abspath(efi_dir), folder)
    if problems:
        return problems
    path = os.path.join(folder, "scenario.json")
    with open(path, "w") as f:
        json.dump(built, f, indent=1)
    dumps = os.path.join(folder, "variables")
    if os.path.isdir(dumps):
        subprocess.run(["rm", "-rf", dumps], check=True)
    result = subprocess.run([dxe_host, "boot", path, "--json", "--dump-variables", dumps, "--images", efi_dir],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with open(os.path.join(folder, "report.json"), "w") as f:
        f.write(result.stdout)
    if result.returncode not in (0, 1):
        return ["dxe-host could not run the scenario (exit %d): %s" % (result.returncode, result.stderr.strip())]
    try:
        report = json.loads(result.stdout)
    except ValueError as e:
        return ["dxe-host's report is not JSON: %s" % e]
    differences, compared = compare(text, report, built["steps"], dumps)
    with open(os.path.join(folder, "differences.txt"), "w") as f:
        f.write("\n".join(differences) + ("\n" if differences else ""))
    print("firmware-run: cross-check with dxe-host: %d answers compared, %d differences (%s)"
          % (compared, len(differences), folder))
    return ["cross-check: " + d for d in differences]
