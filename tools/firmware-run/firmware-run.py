#!/usr/bin/env python3
"""Runs the three driver images under U-Boot's UEFI on the emulated q35 machine.

Builds a FAT ESP on an MBR disk image (mkfs.fat and mtools: no loop mount, no
root), with the test application as \\EFI\\BOOT\\BOOTX64.EFI and the drivers in
\\EFI\\drivers\\, starts qemu-system-x86_64 (TCG) with U-Boot's qemu-x86_64 ROM,
keeps the serial transcript in OUT/transcript.txt and judges it: every "check"
line must pass, the closing "N passed, N failed" line must say 0 failed, the
expected checks must all be there and the machine must power itself off through
the debug-exit port before the timeout. Exit 0 only then.

With --cross-check DXE_HOST the same platform is described as a dxe-host
scenario (OUT/scenario.json, built from the transcript) and every answer of the
drivers under U-Boot is compared with dxe-host's (tools/firmware-run/crosscheck.py).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import transcript as tr  # noqa: E402

ROM_CANDIDATES = ["/usr/lib/u-boot/qemu-x86_64/u-boot.rom", "/usr/share/u-boot/qemu-x86_64/u-boot.rom"]
TOOLS = ["qemu-system-x86_64", "mkfs.fat", "mmd", "mcopy", "hash-to-efi-sig-list"]
DRIVERS = ["image-security-driver", "hotplug-padding-driver", "quillon-boot-driver"]
# Debian package of each outside tool, for the error message.
PACKAGES = {"qemu-system-x86_64": "qemu-system-x86", "mkfs.fat": "dosfstools", "mmd": "mtools", "mcopy": "mtools",
            "hash-to-efi-sig-list": "efitools", "u-boot.rom": "u-boot-qemu"}
DEBUG_EXIT_PASS = 1  # the application writes 0: the emulator exits with (0 << 1) | 1


def fail(message):
    print("firmware-run: FAIL " + message, file=sys.stderr)
    sys.exit(1)


def find_rom(given):
    for candidate in ([given] if given else ROM_CANDIDATES):
        if candidate and os.path.isfile(candidate):
            return candidate
    fail("U-Boot's qemu-x86_64 u-boot.rom not found (install the Debian package u-boot-qemu: "
         "apt-get install u-boot-qemu)")


def check_tools():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        packages = sorted({PACKAGES[t] for t in missing})
        fail("missing " + ", ".join(missing) + " (apt-get install " + " ".join(packages) + ")")


def signature_databases(out, efi_dir):
    """db and dbx for the Secure Boot checks, made by efitools from the images'
    Authenticode digests: db lists quillon-boot-driver and image-security-driver,
    dbx lists image-security-driver (accepted, not found, forbidden)."""
    db = os.path.join(out, "db.esl")
    dbx = os.path.join(out, "dbx.esl")
    image = lambda name: os.path.join(efi_dir, name + ".efi")
    run(["hash-to-efi-sig-list", image("quillon-boot-driver"), image("image-security-driver"), db])
    run(["hash-to-efi-sig-list", image("image-security-driver"), dbx])
    return [(db, "/EFI/test/db.esl"), (dbx, "/EFI/test/dbx.esl")]


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        fail(" ".join(args) + " failed:\n" + result.stdout)


def build_esp(out, app, efi_dir, extra_files):
    """OUT/esp.img: one FAT partition (type 0xEF) at 1 MiB of an MBR disk."""
    fat = os.path.join(out, "fat.img")
    disk = os.path.join(out, "esp.img")
    for path in (fat, disk):
        if os.path.exists(path):
            os.remove(path)
    run(["mkfs.fat", "-C", "-n", "ESP", "-F", "16", fat, str(16 * 1024)])
    run(["mmd", "-i", fat, "::/EFI", "::/EFI/BOOT", "::/EFI/drivers", "::/EFI/test"])
    run(["mcopy", "-i", fat, app, "::/EFI/BOOT/BOOTX64.EFI"])
    for name in DRIVERS:
        run(["mcopy", "-i", fat, os.path.join(efi_dir, name + ".efi"), "::/EFI/drivers/" + name + ".efi"])
    for source, target in extra_files:
        run(["mcopy", "-i", fat, source, "::" + target])
    start = 2048
    with open(fat, "rb") as f:
        image = f.read()
    sectors = len(image) // 512
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0x80, b"\0\0\0", 0xEF, b"\0\0\0", start, sectors)
    mbr[510:512] = b"\x55\xaa"
    with open(disk, "wb") as f:
        f.write(bytes(mbr))
        f.write(bytes(start * 512 - 512))
        f.write(image)
    os.remove(fat)
    return disk


# The machine: q35 without the default VGA (it would sit at 00:01.0, a processor
# root port's place), the ESP on virtio-blk at 00:05.0, two PCI Express root ports
# with hot-plug slots where the hot-plug driver looks for root ports (00:01.0 and
# 00:1C.0), a switch (x3130 upstream, xio3130 downstream port with a hot-plug
# slot) behind the first, and the debug-exit port the application powers off through. A machine
# with a display adapter gives nothing more: this U-Boot publishes no Graphics
# Output protocol with -vga std or a VGA at 00:02.0 (its VESA driver finds no
# usable option ROM on q35), so the display checks run against no display.
MACHINES = [("plain", [])]


def qemu_command(rom, disk, extra):
    return ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "512", "-smp", "1",
            "-bios", rom, "-nographic", "-no-reboot", "-vga", "none", "-nodefaults", "-serial", "stdio",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-drive", "file=" + disk + ",format=raw,if=none,id=esp",
            "-device", "virtio-blk-pci,drive=esp,addr=0x5",
            "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x1.0,chassis=1,slot=1",
            "-device", "ioh3420,id=rp2,bus=pcie.0,addr=0x1c.0,chassis=2,slot=2,port=5",
            "-device", "x3130-upstream,id=up1,bus=rp1",
            "-device", "xio3130-downstream,id=dn1,bus=up1,chassis=3,slot=3"] + extra


def run_machine(command, transcript_path, timeout):
    started = time.monotonic()
    with open(transcript_path, "wb") as out:
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=timeout)
            code = result.returncode
        except subprocess.TimeoutExpired:
            code = None
    return code, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the test application (firmware-test.efi)")
    parser.add_argument("--efi", required=True, help="folder of the three driver images")
    parser.add_argument("--out", required=True, help="folder for esp.img, transcript.txt and the cross-check")
    parser.add_argument("--rom", help="U-Boot ROM (default: the u-boot-qemu package's)")
    parser.add_argument("--timeout", type=float, default=240, help="seconds before the run counts as hung")
    parser.add_argument("--cross-check", metavar="DXE_HOST", help="compare every answer with this dxe-host")
    args = parser.parse_args()

    check_tools()
    rom = find_rom(args.rom)
    os.makedirs(args.out, exist_ok=True)
    for path in [args.app] + [os.path.join(args.efi, d + ".efi") for d in DRIVERS]:
        if not os.path.isfile(path):
            fail(path + " does not exist (build the firmware tree first)")
    problems = []
    for name, extra in MACHINES:
        # Each machine gets its own ESP: U-Boot keeps its variable store in a file there.
        folder = args.out if name == "plain" else os.path.join(args.out, name)
        os.makedirs(folder, exist_ok=True)
        disk = build_esp(folder, args.app, args.efi, signature_databases(folder, args.efi))
        transcript_path = os.path.join(folder, "transcript.txt")
        code, seconds = run_machine(qemu_command(rom, disk, extra), transcript_path, args.timeout)
        with open(transcript_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        found = tr.judge(text)
        if code is None:
            found.append("the machine did not power off within %d s (hung)" % args.timeout)
        elif code != DEBUG_EXIT_PASS:
            found.append("the machine ended with exit status %d, not the application's pass status" % code)
        summary = tr.summary_line(text)
        print("firmware-run: %s machine: %s in %.1f s (transcript: %s)"
              % (name, summary or "no closing line", seconds, transcript_path))
        for line in tr.failed_checks(text):
            print("  " + line)
        if not found and args.cross_check:
            import crosscheck
            found += crosscheck.run(text, args.cross_check, args.efi, folder)
        problems += ["%s machine: %s" % (name, p) for p in found]
    if problems:
        for p in problems:
            print("firmware-run: FAIL " + p, file=sys.stderr)
        sys.exit(1)
    print("firmware-run: ok")


if __name__ == "__main__":
    main()
