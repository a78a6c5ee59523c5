#!/bin/sh
# verify-image over a whole ESP, against the outside tool people use today: an
# ESP-like tree of signed images of 1 to 10 MB in nested folders, "db" holding
# their CA, "dbx" one SHA-256 hash list and one X.509 list. Wall and CPU seconds
# of verify-image over the folder with -j the processors, -j 8 and -j 1, and of a
# shell loop of sbverify over the same files, run in turn (A B A B ...); medians,
# and the medians of the pairwise ratios. (One image against sbverify:
# bench/verify_peers.sh.)
#
#   bench/verify_machine.sh [BUILD_DIR] [RUNS] [IMAGES]   (default build/host, 5, 200)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/host}" && pwd)
RUNS=${2:-5}
COUNT=${3:-200}
DXE_HOST=$BUILD/tools/dxe-host
WORK=$(mktemp -d /tmp/verify-machine-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

sh "$ROOT/tests/verify/fixtures/make-fixtures.sh" "$WORK/fx" >/dev/null
cd "$WORK"
cert-to-efi-sig-list fx/ca.crt db.esl
hash-to-efi-sig-list fx/image.efi hash.esl >/dev/null
cert-to-efi-sig-list fx/other-ca.crt x509.esl
cat hash.esl x509.esl > dbx.esl

# A signed copy of the test image with BYTES of data after its sections.
signed_image() {  # out bytes
  head -c "$2" /dev/urandom | cat fx/image.efi - > "$1.unsigned"
  osslsigncode sign -certs fx/signer.crt -key fx/signer.key -h sha256 -in "$1.unsigned" -out "$1" >/dev/null
  rm "$1.unsigned"
}

# Runs commands (LABEL COMMAND pairs) in turn RUNS times, after one warm-up each,
# and prints for each the median CPU seconds (user + system of the children) and
# wall seconds; with two commands also the medians of the pairwise ratios.
measure() {
  python3 - "$RUNS" "$@" <<'PY'
import resource, statistics, subprocess, sys, time
runs = int(sys.argv[1])
labels, commands = sys.argv[2::2], sys.argv[3::2]
def once(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall
for c in commands:
    once(c)
cpu = [[] for _ in commands]
wall = [[] for _ in commands]
for _ in range(runs):
    for i, c in enumerate(commands):
        t, w = once(c)
        cpu[i].append(t)
        wall[i].append(w)
for i, c in enumerate(commands):
    print("  %-28s cpu %7.3f s  wall %7.3f s  (median of %d)" % (labels[i], statistics.median(cpu[i]), statistics.median(wall[i]), runs))
if len(commands) == 2:
    print("  ratio first/second: cpu %.2fx  wall %.2fx  (median of pairs)" % (
        statistics.median(a / b for a, b in zip(cpu[0], cpu[1])),
        statistics.median(a / b for a, b in zip(wall[0], wall[1]))))
PY
}

# The tree: sizes 1 to 10 MB, spread over nested vendor folders.
i=0
while [ "$i" -lt "$COUNT" ]; do
  dir=esp/EFI/vendor$((i % 12))/sub$((i % 3))
  mkdir -p "$dir"
  signed_image "$dir/image$i.efi" $(((1 + (i * 7) % 10) * 1024 * 1024))
  i=$((i + 1))
done
CORES=$(nproc)
echo "ESP tree: $COUNT images, $(du -sm esp | cut -f1) MB, $CORES processors"
"$DXE_HOST" verify-image --db db.esl --dbx dbx.esl esp >/dev/null || { echo "an image of the tree was refused" >&2; exit 1; }
find esp -type f | sort > files.txt
VERIFY="$DXE_HOST verify-image --db db.esl --dbx dbx.esl"
measure "verify-image -j $CORES" "$VERIFY -j $CORES esp" "verify-image -j 1" "$VERIFY -j 1 esp"
measure "verify-image -j 8" "$VERIFY -j 8 esp" "verify-image -j 1" "$VERIFY -j 1 esp"
measure "verify-image -j $CORES" "$VERIFY -j $CORES esp" \
  "sbverify loop" "while read f; do sbverify --cert fx/ca.crt \$f >/dev/null 2>&1; done < files.txt"
