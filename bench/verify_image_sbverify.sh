#!/bin/sh
# verify-image against sbverify on one SHA-256-signed image of about 10 MB: db
# holds the image's CA, dbx one SHA-256 hash list (of another image) and one
# X.509 list (of another signer), as real databases do. Makes the inputs into
# OUT, then prints the CPU seconds (user + system, median of RUNS runs) of
#   dxe-host verify-image --db db.esl --dbx dbx.esl big-signed.efi
#   sbverify --cert ca.crt big-signed.efi
# and their ratio.
#
#   bench/verify_image_sbverify.sh OUT [BUILD_DIR] [RUNS]   (default build/host, 9)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$1
BUILD=$(cd "${2:-$ROOT/build/host}" && pwd)
RUNS=${3:-9}
DXE_HOST=$BUILD/tools/dxe-host

mkdir -p "$OUT"
sh "$ROOT/tests/verify/fixtures/make-fixtures.sh" "$OUT/fx" >/dev/null
cd "$OUT"
# 10 MiB of data after the test image's sections: Authenticode covers it.
head -c $((10 * 1024 * 1024)) /dev/urandom | cat fx/image.efi - > big.efi
osslsigncode sign -certs fx/signer.crt -key fx/signer.key -h sha256 -in big.efi -out big-signed.efi >/dev/null
cert-to-efi-sig-list fx/ca.crt db.esl
hash-to-efi-sig-list fx/image.efi hash.esl >/dev/null
cert-to-efi-sig-list fx/signer2.crt signer2.esl
cat hash.esl signer2.esl > dbx.esl
cp fx/ca.crt ca.crt

"$DXE_HOST" verify-image --db db.esl --dbx dbx.esl big-signed.efi >/dev/null ||
  { echo "big-signed.efi was not allowed" >&2; exit 1; }
sbverify --cert ca.crt big-signed.efi >/dev/null 2>&1 || { echo "sbverify refused big-signed.efi" >&2; exit 1; }

# Median CPU seconds (user + system) of RUNS runs of a command.
median() { python3 "$ROOT/bench/cpu_times.py" "$RUNS" "$@" | cut -d' ' -f2; }

VERIFY=$(median "$DXE_HOST" verify-image --db db.esl --dbx dbx.esl big-signed.efi)
SBVERIFY=$(median sbverify --cert ca.crt big-signed.efi)
echo "image: $(stat -c %s big-signed.efi) bytes, median of $RUNS runs (CPU seconds)"
awk -v v="$VERIFY" -v s="$SBVERIFY" 'BEGIN {
  printf "verify-image: %s\nsbverify:     %s\nratio:        %.2fx\n", v, s, v / s }'
