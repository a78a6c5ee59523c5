#!/bin/sh
# Installs what the build and the tests need, from Debian's packages. As root it
# runs apt-get; otherwise it prints the exact command and stops.
set -e
packages="cmake make clang lld llvm libgtest-dev libgmock-dev libbenchmark-dev libssl-dev pkg-config
libefivar-dev libefiboot-dev efitools sbsigntool osslsigncode pesign openssl acpica-tools valgrind
uefitool-cli python3 python3-jsonschema chromium clang-tidy clang-format cppcheck
qemu-system-x86 u-boot-qemu mtools dosfstools"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine has no package lists yet: on a first failure, update and retry.
  if ! apt-get install -y --no-install-recommends $missing >/dev/null 2>&1; then
    apt-get update >/dev/null && apt-get install -y --no-install-recommends $missing >/dev/null || {
      echo "install-deps: apt-get could not install:$missing" >&2
      exit 1
    }
  fi
else
  echo "missing packages:$missing"
  echo "run: sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing"
  exit 1
fi
