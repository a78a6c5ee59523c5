#!/bin/sh
# Writes the seeds of the signature fuzzers from freshly made test material (the
# verification fixtures: a test PKI and a small driver image, signed here with
# osslsigncode, lists made with efitools):
#   fuzz/corpus/verify_handler/        image and databases (fuzz/file_authentication_input.h)
#   fuzz/corpus/signature_service/     signed-data blocks (fuzz/signature_service.cpp)
# Usage: fuzz/make-seeds.sh   (from the repository root; replaces those folders)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sh "$root/tests/verify/fixtures/make-fixtures.sh" "$work/f" >/dev/null
cd "$work/f"

osslsigncode sign -certs signer.crt -key signer.key -h sha256 -in image.efi -out signed.efi >/dev/null
osslsigncode sign -certs signer.crt -key signer.key -h sha384 -in image.efi -out signed384.efi >/dev/null
osslsigncode sign -certs signer2.crt -key signer2.key -h sha256 -in image.efi -out signed2.efi >/dev/null
osslsigncode sign -certs signer.crt -key signer.key -h sha256 -TSA-certs tsa-chain.crt -TSA-key tsa.key \
  -TSA-time 1577836800 -in image.efi -out stamped.efi >/dev/null
cert-to-efi-sig-list ca.crt db-ca.esl >/dev/null
cert-to-efi-sig-list signer.crt signer.esl >/dev/null
cert-to-efi-sig-list signer2.crt signer2.esl >/dev/null
hash-to-efi-sig-list image.efi hash.esl >/dev/null
: > none

# seed NAME FLAGS DB DBX IMAGE
fa="$root/fuzz/corpus/verify_handler"
rm -rf "$fa" && mkdir -p "$fa"
seed() {
  python3 - "$fa/$1" "$2" "$3" "$4" "$5" <<'PY'
import struct, sys
out, flags, db, dbx, image = sys.argv[1], int(sys.argv[2]), *(open(p, 'rb').read() for p in sys.argv[3:6])
open(out, 'wb').write(struct.pack('<BHH', flags, len(db), len(dbx)) + db + dbx + image)
PY
}
seed signed_accepted 0 db-ca.esl none signed.efi
seed signed_revoked 0 db-ca.esl signer.esl signed.efi
seed signed_other_signer 0 db-ca.esl signer.esl signed2.efi
seed signed_sha384_option_rom 2 db-ca.esl none signed384.efi
seed stamped_audit 1 db-ca.esl signer2.esl stamped.efi
seed unsigned_hash_in_db 0 hash.esl none image.efi
seed unsigned_hash_in_dbx 1 db-ca.esl hash.esl image.efi
seed signed_dbx_unreadable 8 db-ca.esl none signed.efi

# The signature service: operation, digest, certificate, signed data (the first
# certificate-table entry's PKCS#7 block).
ss="$root/fuzz/corpus/signature_service"
rm -rf "$ss" && mkdir -p "$ss"
block() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', b, 60)[0]
off, size = struct.unpack_from('<II', b, pe + 24 + 144)
length = struct.unpack_from('<I', b, off)[0]
open(sys.argv[2], 'wb').write(b[off + 8:off + length])
PY
}
digest() {
  osslsigncode verify -in "$1" -CAfile ca.crt 2>/dev/null | sed -n 's/.*Current message digest *: *//p' | head -1
}
# sseed NAME OPERATION IMAGE CERTIFICATE
sseed() {
  block "$3" "$3.p7"
  python3 - "$ss/$1" "$2" "$(digest "$3")" "$4" "$3.p7" <<'PY'
import struct, sys
out, op, digest, cert, p7 = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]), open(sys.argv[4], 'rb').read(), open(sys.argv[5], 'rb').read()
open(out, 'wb').write(struct.pack('<BBH', op, len(digest), len(cert)) + digest + cert + p7)
PY
}
sseed accept_sha256 1 signed.efi ca.der
sseed accept_sha384 1 signed384.efi signer.der
sseed algorithm 6 signed.efi ca.der
sseed forbid_signer 12 signed.efi signer.der
sseed time_stamp 16 stamped.efi tsa-ca.der
sseed chain 17 stamped.efi ca.der
sseed carried 18 signed.efi ca.der
