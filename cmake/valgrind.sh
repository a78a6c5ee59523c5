#!/bin/sh
# valgrind memcheck over the natively linked drivers: dxe-host boot --native on
# every scenario of scenarios/, and verify-image --native on the Secure Boot
# material of scenarios/secure-boot (signed, unsigned and revoked images, with and
# without audit mode). Any memcheck error or definite leak fails the run; the
# tool's own exit statuses 0 and 1 (an image refused) are its answers.
# Usage: cmake/valgrind.sh DXE_HOST SOURCE_DIR   (DXE_HOST from a DXE_VALGRIND build)
set -u
tool=$1
source=$2
sb=$source/scenarios/secure-boot
status=0
check() {
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect "$tool" "$@" >/dev/null
  code=$?
  if [ "$code" -eq 0 ] || [ "$code" -eq 1 ]; then
    echo "clean  dxe-host $*"
  else
    echo "FAIL   dxe-host $* (exit $code)"
    status=1
  fi
}
for scenario in "$source"/scenarios/*.json; do
  check boot "$scenario" --native
done
check boot --native
for audit in 0 1; do
  check verify-image --native --audit-mode "$audit" --db "$sb/db.esl" --dbx "$sb/dbx.esl" \
    "$sb/signed.efi" "$sb/unsigned.efi" "$sb/revoked.efi"
done
exit $status
