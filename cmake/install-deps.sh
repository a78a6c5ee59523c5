#!/bin/sh
# Installs what the build needs, from Debian's packages: `install-deps.sh run`
# what `make run` needs (the images, dxe-host and the firmware volume), and
# `install-deps.sh` or `install-deps.sh test` that plus what the tests, benchmarks
# and analysis need. As root it runs apt-get; otherwise it prints the exact
# command and stops.
set -e
# The images, the firmware files and dxe-host.
run_packages="cmake make clang lld libssl-dev libcli11-dev"
# Tests, fuzzers, benchmarks, the outside checkers of our output, and analysis.
test_packages="llvm libgtest-dev libgmock-dev libbenchmark-dev pkg-config
libefivar-dev libefiboot-dev efitools sbsigntool osslsigncode pesign openssl acpica-tools valgrind
uefitool-cli python3 python3-jsonschema chromium clang-tidy clang-format cppcheck groff-base man-db dpkg-dev lintian
qemu-system-x86 u-boot-qemu mtools dosfstools"
case ${1:-test} in
  run) packages=$run_packages ;;
  test) packages="$run_packages $test_packages" ;;
  *) echo "usage: install-deps.sh [run|test]" >&2; exit 2 ;;
esac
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
