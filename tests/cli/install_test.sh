#!/bin/sh
# make install's tree, from outside: installed with DESTDIR and a prefix of its
# own, then moved elsewhere, dxe-host finds its images and scenarios from its own
# location, boots the bundled scenario and verifies images as the build's tool
# does; without its data folder it refuses (exit 2) instead of taking the build
# tree's, and --images still names another images folder.
#
#   install_test.sh BUILD_DIR BUILT_DXE_HOST
set -eu
build=$(cd "$1" && pwd)
built=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$(dirname "$0")/common.sh"

DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/dxe-host >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; exit 1; }
root=$scratch/stage/opt/dxe-host
for f in bin/dxe-host bin/ffs-writer \
  share/dxe-host/efi/image-security-driver.efi share/dxe-host/efi/hotplug-padding-driver.efi \
  share/dxe-host/efi/quillon-boot-driver.efi share/dxe-host/efi/image-security-driver.map \
  share/dxe-host/ffs/image-security-driver.ffs share/dxe-host/ffs/hotplug-padding-driver.ffs \
  share/dxe-host/ffs/quillon-boot-driver.ffs share/dxe-host/ffs/quillon-boot-driver.depex \
  share/dxe-host/fv/drivers.fv share/dxe-host/scenarios/default.json share/dxe-host/scenarios/secure-boot/db.esl \
  share/man/man1/dxe-host.1.gz share/man/man1/ffs-writer.1.gz \
  share/bash-completion/completions/dxe-host share/bash-completion/completions/ffs-writer \
  share/doc/dxe-host/copyright share/doc/dxe-host/changelog.gz; do
  [ -f "$root/$f" ] || fail "make install did not put $f under DESTDIR/prefix"
done
cmp -s "$root/share/dxe-host/fv/drivers.fv" "$(dirname "$build")/fv/drivers.fv" || fail "the installed drivers.fv is not the build's"

# Moved away from where it was installed, and reached through a symbolic link.
mv "$root" "$scratch/moved"
mkdir "$scratch/links"
ln -s "$scratch/moved/bin/dxe-host" "$scratch/links/dxe-host"
tool=$scratch/links/dxe-host
data=$scratch/moved/share/dxe-host
"$tool" --version >"$scratch/version" || fail "--version failed"
grep -qx "images: $data/efi (installed)" "$scratch/version" || fail "--version names other images: $(cat "$scratch/version")"
grep -qx "scenarios: $data/scenarios" "$scratch/version" || fail "--version names other scenarios: $(cat "$scratch/version")"

# The bundled scenario: the build's report, but for the scenario's path.
status=0
"$tool" boot >"$scratch/boot.out" 2>"$scratch/boot.err" || status=$?
[ "$status" -eq 0 ] || fail "the installed dxe-host boot exits $status: $(cat "$scratch/boot.err")"
head -n 1 "$scratch/boot.out" | grep -qx "Boot report for $data/scenarios/default.json" ||
  fail "the installed boot ran another scenario: $(head -n 1 "$scratch/boot.out")"
"$built" boot >"$scratch/built.out" 2>/dev/null || true
tail -n +2 "$scratch/boot.out" >"$scratch/boot.rest"
tail -n +2 "$scratch/built.out" >"$scratch/built.rest"
cmp -s "$scratch/boot.rest" "$scratch/built.rest" || fail "the installed boot report differs from the build's: $(diff "$scratch/built.rest" "$scratch/boot.rest" | head -n 5)"

# verify-image with the installed material: the build's verdicts.
m=$data/scenarios/secure-boot
for which in installed built; do
  [ "$which" = installed ] && run=$tool || run=$built
  status=0
  (cd "$m" && "$run" verify-image --db db.esl --dbx dbx.esl signed.efi revoked.efi unsigned.efi) \
    >"$scratch/verify.$which" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "the $which verify-image exits $status (1: refused images)"
done
cmp -s "$scratch/verify.installed" "$scratch/verify.built" ||
  fail "the installed verify-image says otherwise: $(diff "$scratch/verify.built" "$scratch/verify.installed" | head -n 5)"
grep -q '^signed.efi: EFI_SUCCESS' "$scratch/verify.installed" || fail "the installed tool did not admit signed.efi"

# Without its data it refuses, naming what is missing, rather than using the build tree's.
mv "$data" "$scratch/away"
for args in "boot" "verify-image $scratch/away/scenarios/secure-boot/signed.efi"; do
  status=0
  "$tool" $args >"$scratch/none.out" 2>"$scratch/none.err" || status=$?
  [ "$status" -eq 2 ] || fail "$args without the data folder exits $status, not 2"
  grep -q "cannot find the driver images: $scratch/moved/bin/../share/dxe-host/efi does not exist" "$scratch/none.err" ||
    fail "$args without the data folder says: $(cat "$scratch/none.err")"
  [ ! -s "$scratch/none.out" ] || fail "$args without the data folder printed a report"
done
"$tool" --version | grep -q '^images: none found' || fail "--version without the data folder: $("$tool" --version)"
# Named on the command line, another images folder is used.
status=0
"$tool" verify-image --images "$scratch/away/efi" --db "$scratch/away/scenarios/secure-boot/db.esl" \
  "$scratch/away/scenarios/secure-boot/signed.efi" >/dev/null 2>"$scratch/images.err" || status=$?
[ "$status" -eq 0 ] || fail "verify-image --images exits $status: $(cat "$scratch/images.err")"

finish "install"
