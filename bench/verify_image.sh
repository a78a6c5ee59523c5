#!/bin/sh
# verify-image benchmark: the CPU time of `dxe-host verify-image` on a signed
# image of at least 10 MB against the sum of `openssl dgst -sha256`, `-sha384`
# and `-sha512` on the same file (the hashing the driver's digest loop cannot
# avoid), best of N runs each; then the driver's own instructions per
# verification, counted by callgrind on the natively linked build, without the
# signature service (where the hashing and PKCS#7 work happen) and the other
# simulated platform services.
#
#   bench/verify_image.sh [BUILD_DIR] [RUNS]     (default build/host, 5)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/host}" && pwd)
RUNS=${2:-5}
DXE_HOST=$BUILD/tools/dxe-host
WORK=$(mktemp -d /tmp/verify-image-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

sh "$ROOT/tests/verify/fixtures/make-fixtures.sh" "$WORK/fx" >/dev/null
cd "$WORK"
# The test image with 12 MiB of data after its sections: Authenticode covers it.
head -c $((12 * 1024 * 1024)) /dev/urandom | cat fx/image.efi - > big.efi
osslsigncode sign -certs fx/signer.crt -key fx/signer.key -h sha256 -in big.efi -out big-signed.efi >/dev/null
cert-to-efi-sig-list fx/ca.crt db.esl
SIZE=$(stat -c %s big-signed.efi)

# Best CPU seconds (user + system) of RUNS runs of a command.
best() {
  python3 - "$RUNS" "$@" <<'PY'
import resource, subprocess, sys
runs, command = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best = t if best is None or t < best else best
print("%.4f" % best)
PY
}

"$DXE_HOST" verify-image --db db.esl big-signed.efi >/dev/null || { echo "big-signed.efi was not allowed" >&2; exit 1; }
LOADED=$(best "$DXE_HOST" verify-image --db db.esl big-signed.efi)
NATIVE=$(best "$DXE_HOST" verify-image --native --db db.esl big-signed.efi)
S256=$(best openssl dgst -sha256 big-signed.efi)
S384=$(best openssl dgst -sha384 big-signed.efi)
S512=$(best openssl dgst -sha512 big-signed.efi)
SUM=$(awk -v a="$S256" -v b="$S384" -v c="$S512" 'BEGIN { printf "%.4f", a + b + c }')
echo "image: $SIZE bytes, best of $RUNS runs (CPU seconds)"
echo "openssl dgst: sha256 $S256 + sha384 $S384 + sha512 $S512 = $SUM"
awk -v l="$LOADED" -v n="$NATIVE" -v s="$SUM" 'BEGIN {
  printf "verify-image (shipped image): %s, %.2fx the sum (target <= 1.2x)\n", l, l / s
  printf "verify-image --native:        %s, %.2fx the sum\n", n, n / s }'

# Callgrind reads DWARF 4: the native build for counting is configured with it.
CG_BUILD=$ROOT/build/callgrind
if command -v valgrind >/dev/null 2>&1; then
  cmake -S "$ROOT" -B "$CG_BUILD" -DDXE_FLAVOR=host -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DDXE_EFI_DIR="$ROOT/build/efi" -DCMAKE_CXX_FLAGS=-gdwarf-4 -DCMAKE_C_FLAGS=-gdwarf-4 >/dev/null
  cmake --build "$CG_BUILD" -j "${JOBS:-4}" --target dxe-host >/dev/null
  valgrind --tool=callgrind --callgrind-out-file=cg.out --toggle-collect='security::verify::image_verification_handler*' \
    "$CG_BUILD/tools/dxe-host" verify-image --native --db db.esl big-signed.efi >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 cg.out 2>/dev/null > cg.txt
  awk '
    function n(s) { gsub(",", "", s); return s + 0 }
    /PROGRAM TOTALS/ { total = n($1) }
    /=>/ || seen[$0]++ { next }
    /^ *[0-9,]+ .*DigestTap::(verify_signed_data|digest_ranges)\(/ { service += n($1) }
    /^ *[0-9,]+ .*sim\/platform.cpp:sim::\(anonymous namespace\)::[A-Z][A-Za-z]*\(/ { platform += n($1) }
    END {
      printf "instructions per verification (callgrind, native build with UBSan checks, inside the handler):\n"
      printf "  %d in all, %d in the signature service (and the tool'"'"'s digest tap), %d in the other platform services, %d the driver'"'"'s own\n",
        total, service, platform, total - service - platform }' cg.txt
fi
