#!/bin/sh
# verify-image beside the tools that check Authenticode signatures, on one image
# at a time: CPU seconds (user + system) of each whole command, run in turn
# round by round (bench/paired_cpu.py), and the median of verify-image's time
# over each peer's, pair by pair.
#
#   bench/verify_peers.sh OUT [BUILD_DIR] [ROUNDS]   (default build/host, 41)
#
# The images:
#   - a SHA-256-signed image of about 10 MB (the test image with 10 MiB of data
#     after its sections, signed by osslsigncode), db holding its CA, dbx one
#     SHA-256 list (of another image) and one X.509 list (of another signer), as
#     real databases do;
#   - Debian's signed kernel: vmlinuz of the newest linux-image-6.1.0-*-amd64
#     package, db holding the Debian Secure Boot CA (debian-uefi-ca.der of the
#     shim-unsigned package). Both packages are fetched with apt-get download
#     into BUILD_DIR/bench-kernel when absent and unpacked with dpkg-deb; without
#     them (no network) the kernel is skipped with a message.
# The peers: `sbverify --cert`, `osslsigncode verify -CAfile`, `pesign -h` (the
# Authenticode digest alone: pesign's checker pesigcheck refuses both images'
# certificates on its key-usage rules) and one `openssl dgst -sha256` pass over
# the file. Writes OUT/peers.json for bench/run-all.sh and prints each table.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
BUILD=$(cd "${2:-$ROOT/build/host}" && pwd)
ROUNDS=${3:-41}
DXE_HOST=$BUILD/tools/dxe-host

# The synthetic image and its databases.
SYN=$OUT/synthetic
rm -rf "$SYN" "$OUT/kernel"
mkdir -p "$SYN"
sh "$ROOT/tests/verify/fixtures/make-fixtures.sh" "$SYN/fx" >/dev/null
(
  cd "$SYN"
  head -c $((10 * 1024 * 1024)) /dev/urandom | cat fx/image.efi - > big.efi
  osslsigncode sign -certs fx/signer.crt -key fx/signer.key -h sha256 -in big.efi -out big-signed.efi >/dev/null
  cert-to-efi-sig-list fx/ca.crt db.esl
  hash-to-efi-sig-list fx/image.efi hash.esl >/dev/null
  cert-to-efi-sig-list fx/signer2.crt signer2.esl
  cat hash.esl signer2.esl > dbx.esl
  cp fx/ca.crt ca.pem
)

# Debian's signed kernel and CA, fetched once.
CACHE=$BUILD/bench-kernel
KERNEL=$OUT/kernel
mkdir -p "$CACHE"
fetch() {
  ls "$CACHE"/linux-image-6.1.0-*-amd64_*.deb >/dev/null 2>&1 && ls "$CACHE"/shim-unsigned_*.deb >/dev/null 2>&1 &&
    return 0
  package=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' 2>/dev/null | cut -d' ' -f1 | sort -V | tail -1)
  [ -n "$package" ] || return 1
  (cd "$CACHE" && apt-get download "$package" shim-unsigned >/dev/null 2>&1)
}
if fetch; then
  mkdir -p "$KERNEL/unpacked"
  deb=$(ls "$CACHE"/linux-image-6.1.0-*-amd64_*.deb | sort -V | tail -1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$KERNEL/unpacked" --wildcards './boot/vmlinuz-*'
  dpkg-deb --fsys-tarfile "$(ls "$CACHE"/shim-unsigned_*.deb | tail -1)" |
    tar -x -C "$KERNEL/unpacked" ./usr/share/shim/debian-uefi-ca.der
  cp "$KERNEL"/unpacked/boot/vmlinuz-* "$KERNEL/vmlinuz"
  openssl x509 -inform der -in "$KERNEL/unpacked/usr/share/shim/debian-uefi-ca.der" -out "$KERNEL/ca.pem"
  (cd "$KERNEL" && cert-to-efi-sig-list ca.pem db.esl)
  basename "$deb" > "$KERNEL/package"
else
  echo "Debian's signed kernel: skipped (apt-get download of linux-image-6.1.0-*-amd64 and shim-unsigned failed: offline?)"
  KERNEL=
fi

# One table per image: COMMANDS.tsv beside it, verify-image first.
measure() {
  name=$1 dir=$2 image=$3 databases=$4
  "$DXE_HOST" verify-image $databases "$image" >/dev/null 2>&1 ||
    { echo "$name: verify-image did not allow $image" >&2; exit 1; }
  sbverify --cert ca.pem "$image" >/dev/null 2>&1 || { echo "$name: sbverify refused $image" >&2; exit 1; }
  osslsigncode verify -CAfile ca.pem -in "$image" >/dev/null 2>&1 ||
    { echo "$name: osslsigncode refused $image" >&2; exit 1; }
  tab=$(printf '\t')
  cat > "$dir/commands.tsv" <<EOF
dxe-host verify-image${tab}$DXE_HOST verify-image $databases $image
sbverify --cert${tab}sbverify --cert ca.pem $image
osslsigncode verify -CAfile${tab}osslsigncode verify -CAfile ca.pem -in $image
pesign -h${tab}pesign -i $image -h
openssl dgst -sha256${tab}openssl dgst -sha256 $image
EOF
  echo "$name: $(stat -c %s "$dir/$image") bytes, $ROUNDS rounds (CPU seconds; first/this: verify-image over the command)"
  python3 "$ROOT/bench/paired_cpu.py" "$ROUNDS" "$dir/$name.json" "$dir/commands.tsv"
}
(cd "$SYN" && measure synthetic "$SYN" big-signed.efi "--db db.esl --dbx dbx.esl")
[ -z "$KERNEL" ] || (cd "$KERNEL" && measure kernel "$KERNEL" vmlinuz "--db db.esl")

python3 - "$OUT" "$SYN" "$KERNEL" <<'PY'
import json, os, sys
out, syn, kernel = sys.argv[1:4]
images = []
for name, folder, what in (("synthetic", syn, "10 MB SHA-256-signed image, db: its CA, dbx: a SHA-256 list and an X.509 list"),
                           ("kernel", kernel, "Debian's signed kernel, db: the Debian Secure Boot CA")):
    if folder and os.path.exists(os.path.join(folder, name + ".json")):
        data = json.load(open(os.path.join(folder, name + ".json")))
        package = os.path.join(folder, "package")
        if os.path.exists(package):
            what += " (" + open(package).read().strip() + ")"
        image = "big-signed.efi" if name == "synthetic" else "vmlinuz"
        data.update(name=name, what=what, size=os.path.getsize(os.path.join(folder, image)))
        images.append(data)
json.dump(images, open(os.path.join(out, "peers.json"), "w"), indent=1)
PY
