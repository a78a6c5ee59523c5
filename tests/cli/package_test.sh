#!/bin/sh
# make package's Debian package, from outside: dpkg-deb reads its control data
# and lists what it holds (the tools, images, firmware files, volume, scenarios,
# man pages and completions under /usr), lintian finds no error in it, and the
# tools unpacked from it anywhere boot and write volumes.
#
#   package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
. "$(dirname "$0")/common.sh"

(cd "$build" && cpack --config CPackConfig.cmake -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
set -- "$scratch"/package/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL: cpack wrote no single .deb: $*" >&2; exit 1; }
deb=$1
case $(basename "$deb") in dxe-host_*_amd64.deb) ;; *) fail "unexpected package name $(basename "$deb")" ;; esac

dpkg-deb -I "$deb" >"$scratch/info" || fail "dpkg-deb cannot read $deb"
for field in "Package: dxe-host" "Architecture: amd64" "Section: devel" "Priority: optional"; do
  grep -q "^ $field\$" "$scratch/info" || fail "no \"$field\" in the control data: $(cat "$scratch/info")"
done
grep -q '^ Version: [0-9]' "$scratch/info" || fail "no version in the control data"
grep -q '^ Depends:.*libc6' "$scratch/info" || fail "the package does not depend on libc6"
grep -q '^ Depends:.*libssl' "$scratch/info" || fail "the package does not depend on OpenSSL's library"

dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/list" || fail "dpkg-deb cannot list $deb"
for f in ./usr/bin/dxe-host ./usr/bin/ffs-writer \
  ./usr/share/dxe-host/efi/image-security-driver.efi ./usr/share/dxe-host/efi/hotplug-padding-driver.efi \
  ./usr/share/dxe-host/efi/quillon-boot-driver.efi ./usr/share/dxe-host/ffs/image-security-driver.ffs \
  ./usr/share/dxe-host/ffs/hotplug-padding-driver.ffs ./usr/share/dxe-host/ffs/quillon-boot-driver.ffs \
  ./usr/share/dxe-host/fv/drivers.fv ./usr/share/dxe-host/scenarios/default.json \
  ./usr/share/man/man1/dxe-host.1.gz ./usr/share/man/man1/ffs-writer.1.gz \
  ./usr/share/bash-completion/completions/dxe-host ./usr/share/bash-completion/completions/ffs-writer \
  ./usr/share/doc/dxe-host/copyright ./usr/share/doc/dxe-host/changelog.gz; do
  grep -qx -- "$f" "$scratch/list" || fail "the package does not hold $f"
done

if command -v lintian >/dev/null 2>&1; then
  # An error or a warning fails the test; anything milder is shown.
  status=0
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.all" 2>&1 || status=$?
  grep -v 'running with root privileges' "$scratch/lintian.all" >"$scratch/lintian" || true
  [ "$status" -eq 0 ] || fail "lintian: $(cat "$scratch/lintian")"
  [ ! -s "$scratch/lintian" ] || { echo "lintian says:"; cat "$scratch/lintian"; }
else
  echo "lintian is not installed: the package was not checked with it"
fi

# Unpacked anywhere, the packaged (stripped) tools run from there.
dpkg-deb -x "$deb" "$scratch/root"
status=0
"$scratch/root/usr/bin/dxe-host" boot >"$scratch/boot.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the packaged dxe-host boot exits $status: $(tail -n 3 "$scratch/boot.out")"
head -n 1 "$scratch/boot.out" | grep -qx "Boot report for $scratch/root/usr/share/dxe-host/scenarios/default.json" ||
  fail "the packaged boot ran another scenario: $(head -n 1 "$scratch/boot.out")"
ffs=$scratch/root/usr/share/dxe-host/ffs
"$scratch/root/usr/bin/ffs-writer" volume "$scratch/out.fv" 7D3B1C6E-2A4F-4E8B-9C61-0B5A3E7F1D20 \
  "$ffs/apriori.ffs" "$ffs/image-security-driver.ffs" "$ffs/hotplug-padding-driver.ffs" "$ffs/quillon-boot-driver.ffs" ||
  fail "the packaged ffs-writer cannot write a volume"
cmp -s "$scratch/out.fv" "$scratch/root/usr/share/dxe-host/fv/drivers.fv" ||
  fail "the packaged ffs-writer's volume of the packaged files is not the packaged drivers.fv"

finish "package"
