#!/usr/bin/env python3
"""Debian's signed boot binaries through `dxe-host verify-image`.

Fetches shim, MokManager, fallback, GRUB, the signed kernel, fwupd and iPXE
with `apt-get download` into a cache folder (not the tree) when absent, takes
the signer chains from their certificate tables and Debian's CA from shim's
.vendor_cert section, builds signature databases with efitools, and judges
each image under each case in both modes (the loaded driver image and
--native), text and --json. Prints the table image x case -> status, reason
words, the record's action, the authorizing entry, the reason expected from the
case, and sbverify's verdict where sbverify can express the case.

Exit 0 when every row reads the expected words and both modes and both report
forms agree; 1 otherwise; 0 with a message when the packages cannot be had.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PACKAGES = ["shim-signed", "shim-helpers-amd64-signed", "grub-efi-amd64-signed", "fwupd-amd64-signed", "ipxe"]
# file in the extracted packages -> name in the table
IMAGES = [
    ("usr/lib/shim/shimx64.efi.signed", "shimx64.efi"),
    ("usr/lib/shim/mmx64.efi.signed", "mmx64.efi"),
    ("usr/lib/shim/fbx64.efi.signed", "fbx64.efi"),
    ("usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", "grubx64.efi"),
    ("vmlinuz", "vmlinuz"),
    ("usr/libexec/fwupd/efi/fwupdx64.efi.signed", "fwupdx64.efi"),
    ("boot/ipxe.efi", "ipxe.efi"),
    ("usr/lib/ipxe/snponly.efi", "snponly.efi"),
]
OWNER = "11111111-2222-3333-4444-123456789abc"

NOT_VERIFIED = "not verified (firmware volume origin, or Secure Boot off and not in audit mode)"


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def fetch(cache):
    """The packages, extracted below cache/x; False when they cannot be had."""
    root = os.path.join(cache, "x")
    if all(os.path.exists(os.path.join(root, f)) for f, _ in IMAGES if f != "vmlinuz") and os.path.exists(
        os.path.join(root, "boot")
    ):
        if any(n.startswith("vmlinuz-") for n in os.listdir(os.path.join(root, "boot"))):
            return True
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    dep = run(["apt-cache", "depends", "linux-image-amd64"])
    kernel = [l.split()[1] for l in dep.stdout.splitlines() if l.strip().startswith("Depends: linux-image-")]
    if dep.returncode != 0 or not kernel:
        print("corpus: no signed kernel package known to apt (run apt-get update); skipped")
        return False
    got = run(["apt-get", "download"] + PACKAGES + kernel[:1], cwd=debs)
    if got.returncode != 0:
        print("corpus: apt-get download failed (offline?); skipped\n" + got.stderr.strip())
        return False
    for deb in sorted(os.listdir(debs)):
        if deb.endswith(".deb"):
            subprocess.run(["dpkg-deb", "-x", os.path.join(debs, deb), root], check=True)
    return True


def pe_certificate_table(data):
    pe = struct.unpack_from("<I", data, 60)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    va, size = struct.unpack_from("<II", data, pe + 24 + (144 if magic == 0x20B else 128))
    blocks, p = [], va
    while size and p + 8 <= va + size:
        length = struct.unpack_from("<I", data, p)[0]
        blocks.append(data[p + 8 : p + length])
        p += (length + 7) & ~7
    return blocks


def certificates(p7, work, stem):
    """The certificates of one PKCS#7 block, as PEM files, signer first."""
    der = os.path.join(work, stem + ".p7")
    open(der, "wb").write(p7)
    out = run(["openssl", "pkcs7", "-inform", "DER", "-in", der, "-print_certs"]).stdout
    pems = ["-----BEGIN CERTIFICATE-----" + c for c in out.split("-----BEGIN CERTIFICATE-----")[1:]]
    files = []
    for i, pem in enumerate(pems):
        path = os.path.join(work, f"{stem}.cert{i}.pem")
        open(path, "w").write(pem[: pem.index("-----END CERTIFICATE-----") + 25] + "\n")
        files.append(path)
    # The signer is the one certificate that issues no other in the block.
    subjects = {f: run(["openssl", "x509", "-in", f, "-noout", "-subject", "-issuer"]).stdout for f in files}

    def subject(f):
        return subjects[f].splitlines()[0].split("=", 1)[1]

    def issuer(f):
        return subjects[f].splitlines()[1].split("=", 1)[1]

    issuers = {issuer(f) for f in files}
    files.sort(key=lambda f: subject(f) in issuers)
    return files


def vendor_certificate(image, work):
    raw = os.path.join(work, "vendor_cert.bin")
    if run(["objcopy", "-O", "binary", "--only-section=.vendor_cert", image, raw]).returncode != 0:
        return None
    data = open(raw, "rb").read()
    if len(data) < 16:
        return None
    size, _, offset, _ = struct.unpack_from("<IIII", data)
    der = os.path.join(work, "debian-ca.der")
    open(der, "wb").write(data[offset : offset + size])
    pem = os.path.join(work, "debian-ca.pem")
    run(["openssl", "x509", "-inform", "DER", "-in", der, "-out", pem])
    return pem


def cert_list(pem, out):
    subprocess.run(["cert-to-efi-sig-list", "-g", OWNER, pem, out], check=True, capture_output=True)
    return out


def hash_list(image, out, sha1_type=False):
    """The image's SHA-256 digest as a signature list: hash-to-efi-sig-list's,
    or, on images it cannot hash (gaps between sections), one built here from
    the digest pesign computes."""
    made = run(["hash-to-efi-sig-list", image, out])
    if made.returncode != 0 or "Failed" in made.stdout + made.stderr or os.path.getsize(out) != 76:
        h = run(["pesign", "-h", "-i", image]).stdout.split("hash:")[1].split()[0]
        sha256 = bytes.fromhex("2616c4c1 4c50 9240 aca9 41f9 36934328".replace(" ", ""))
        open(out, "wb").write(sha256 + struct.pack("<III", 76, 0, 48) + bytes.fromhex(OWNER.replace("-", ""))
                              + bytes.fromhex(h))
    if sha1_type:  # the same entry under EFI_CERT_SHA1_GUID: a list of another type
        data = bytearray(open(out, "rb").read())
        data[0:16] = bytes.fromhex("12a5 6c82 10cf c94a b187 be01 496631bd".replace(" ", ""))
        open(out, "wb").write(data)
    return out


def certificate_digest_list(pem, out, year=0):
    """An EFI_CERT_X509_SHA256 list: the digest of the certificate's
    to-be-signed part, then the time of revocation (all zero: none)."""
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], check=True, capture_output=True).stdout

    def element(at):  # (start of contents, end) of the DER element at `at`
        n = der[at + 1]
        if n < 0x80:
            return at + 2, at + 2 + n
        k = n & 0x7F
        return at + 2 + k, at + 2 + k + int.from_bytes(der[at + 2 : at + 2 + k], "big")

    tbs_at = element(0)[0]
    tbs = der[tbs_at : element(tbs_at)[1]]
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=tbs, check=True,
                            capture_output=True).stdout
    when = struct.pack("<HBBBBBBIhBB", year, 1 if year else 0, 1 if year else 0, 0, 0, 0, 0, 0, 0, 0, 0)
    guid = bytes.fromhex("92a4d23bc0967940b420fcf98ef103ed")
    open(out, "wb").write(guid + struct.pack("<III", 92, 0, 64) + bytes(16) + digest + when)
    return out


def stranger_certificate(work):
    """A certificate that signed none of the images."""
    stranger = os.path.join(work, "stranger.pem")
    if not os.path.exists(stranger):
        subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=corpus stranger", "-days", "1", "-keyout", stranger + ".key", "-out", stranger],
                       check=True, capture_output=True)
    return stranger


def signed_update(pem, out, work):
    """An EFI_VARIABLE_AUTHENTICATION_2 append of the certificate, signed by a
    key made here (the tool does not check the signature)."""
    key, crt = os.path.join(work, "kek.key"), os.path.join(work, "kek.crt")
    if not os.path.exists(crt):
        subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=corpus KEK",
                        "-days", "1", "-keyout", key, "-out", crt], check=True, capture_output=True)
    esl = cert_list(pem, out + ".esl")
    subprocess.run(["sign-efi-sig-list", "-a", "-k", key, "-c", crt, "db", esl, out], check=True, capture_output=True)
    return out


def efivars(work, name, db):
    """An efivarfs folder holding "db" (4 attribute bytes first)."""
    folder = os.path.join(work, name + ".efivars")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "db-d719b2cb-3d3a-4596-a3bc-dad00e67656f"), "wb") as o:
        o.write(struct.pack("<I", 0x27) + open(db, "rb").read())
    return folder


def concat(out, *parts):
    with open(out, "wb") as o:
        for p in parts:
            o.write(open(p, "rb").read())
    return out


def judge(dxe_host, image, args):
    """One image under one case: the JSON report of both modes and the text reason."""
    reports = []
    for native in ([], ["--native"]):
        j = run([dxe_host, "verify-image", "--json"] + native + args + [image])
        t = run([dxe_host, "verify-image"] + native + args + [image])
        if j.returncode == 2:
            return {"error": j.stderr.strip()}
        reports.append((j.stdout, t.stdout))
    (jl, tl), (jn, tn) = reports
    entry = json.loads(jl)["images"][0]
    text_reason = ""
    for line in tl.splitlines():
        if line.startswith(image + " ") and ("refused" in line or "allowed" in line):
            text_reason = line.split(None, 3)[3].strip()
    return {
        "entry": entry,
        "identical": jl == jn and tl == tn,
        "text_reason": text_reason,
    }


def sbverify(image, pem):
    if pem is None:
        return "-"
    return "pass" if run(["sbverify", "--cert", pem, image]).returncode == 0 else "fail"


def words_from_record(e, case):
    """The reason the record and the published entry in the report stand for."""
    recs = e["records"]
    last = recs[-1] if recs else None
    if e["allowed"]:
        if e["authorizing_db_entry"] is not None:
            return "a db signer authorizes it"
        if not recs and not e["digests"]:
            return NOT_VERIFIED
        return None  # digest in db or audit: checked by the expectation
    if last is None:
        return None
    action = last["action"] & ~8
    digest = last["signature_type"] is not None
    return {0: "unsigned" if digest else "malformed headers", 3: "no db entry authorizes it"}.get(action)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dxe-host", default="build/host/tools/dxe-host")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                    "dxe-host-corpus"))
    ap.add_argument("--json", action="store_true", help="print the rows as JSON")
    opts = ap.parse_args()
    for tool in ("sbverify", "cert-to-efi-sig-list", "hash-to-efi-sig-list", "openssl", "objcopy"):
        if shutil.which(tool) is None:
            print(f"corpus: {tool} is missing (cmake/install-deps.sh installs it)")
            return 1
    if not fetch(opts.cache):
        return 0
    root = os.path.join(opts.cache, "x")
    work = tempfile.mkdtemp(prefix="corpus-")
    paths = {}
    for f, name in IMAGES:
        src = os.path.join(root, f)
        if f == "vmlinuz":
            src = os.path.join(root, "boot", sorted(n for n in os.listdir(os.path.join(root, "boot"))
                                                    if n.startswith("vmlinuz-"))[-1])
        dst = os.path.join(work, name)
        shutil.copyfile(src, dst)
        paths[name] = dst
    debian_ca = vendor_certificate(paths["shimx64.efi"], work)
    others = {n: hash_list(paths[n], os.path.join(work, f"other-{n}.esl")) for n in ("snponly.efi", "ipxe.efi")}
    empty = os.path.join(work, "empty.esl")
    open(empty, "wb").close()

    rows, bad = [], 0
    for name, image in paths.items():
        blocks = pe_certificate_table(open(image, "rb").read())
        chains = [certificates(b, work, f"{name}.sig{i}") for i, b in enumerate(blocks)]
        d = lambda stem: os.path.join(work, f"{name}.{stem}.esl")  # noqa: E731
        h256 = hash_list(image, d("sha256"))
        signed = bool(blocks)
        cases = []
        U = "unsigned" if not signed else "no db entry authorizes it"
        cases += [("db absent", [], None, U), ("db empty", ["--db", empty], None, U),
                  ("db: another image's digest", ["--db", others["ipxe.efi" if name == "snponly.efi" else "snponly.efi"]], None, U)]
        if signed:
            # The CA: Debian's for Debian's images; for shim the top of each
            # chain embedded in its signatures (Microsoft's UEFI CAs).
            tops = []
            for i, chain in enumerate(chains):
                top = chain[-1] if len(chain) > 1 else debian_ca
                tops.append((i, top))
            for i, top in tops:
                ca = cert_list(top, d(f"ca{i}"))
                signer = cert_list(chains[i][0], d(f"signer{i}"))
                label = f" (signature {i + 1})" if len(chains) > 1 else ""
                cases += [
                    (f"db = chain top CA{label}", ["--db", ca], top, "a db signer authorizes it"),
                    (f"db = signer{label}", ["--db", signer], chains[i][0], "a db signer authorizes it"),
                    (f"db = SHA-1-typed list, then CA{label}", ["--db", concat(d(f"sha1ca{i}"),
                     hash_list(image, d("sha1"), sha1_type=True), ca)], None, "no db entry authorizes it"),
                    (f"db = CA, dbx = signer{label}", ["--db", ca, "--dbx", signer], None, "signer revoked in dbx"),
                    (f"db = CA, dbx = digest{label}", ["--db", ca, "--dbx", h256], None, "digest in dbx"),
                    (f"audit, db = CA, dbx = signer{label}", ["--db", ca, "--dbx", signer, "--audit-mode", "1"],
                     None, "audit mode lets it run (signer revoked in dbx)"),
                ]
                another = others["ipxe.efi"]
                cases += [
                    (f"db = another image's digest, then CA{label}", ["--db", concat(d(f"otherca{i}"), another, ca)],
                     None, "a db signer authorizes it"),
                    (f"db = CA, dbx = CA{label}", ["--db", ca, "--dbx", ca], None, "signer revoked in dbx"),
                    (f"audit, db = CA, dbx = digest{label}", ["--db", ca, "--dbx", h256, "--audit-mode", "1"], None,
                     "audit mode lets it run (digest in dbx)"),
                    (f"db = CA as a signed update{label}", ["--db", signed_update(top, d(f"auth{i}"), work)], None,
                     "a db signer authorizes it"),
                    (f"db = CA, update dbx += signer{label}",
                     ["--db", ca, "--apply-update", "dbx=" + signed_update(chains[i][0], d(f"authx{i}"), work)],
                     None, "signer revoked in dbx"),
                ]
                cases += [
                    (f"db = CA, dbx = signer's certificate digest, no time{label}",
                     ["--db", ca, "--dbx", certificate_digest_list(chains[i][0], d(f"x509sha{i}"))], None,
                     "signer revoked in dbx"),
                    (f"db = CA, dbx = signer's certificate digest, revoked 2030{label}",
                     ["--db", ca, "--dbx", certificate_digest_list(chains[i][0], d(f"x509sha30{i}"), 2030)], None,
                     "signer revoked in dbx"),
                    (f"db = CA, dbx = a stranger's certificate digest{label}",
                     ["--db", ca, "--dbx", certificate_digest_list(stranger_certificate(work), d(f"x509str{i}"))],
                     None, "a db signer authorizes it"),
                    (f"audit, db = signer{label}", ["--db", signer, "--audit-mode", "1"], None,
                     "a db signer authorizes it"),
                ]
                if len(tops) > 1:
                    j = (i + 1) % len(tops)
                    cases.append((f"db = CA {i + 1}, dbx = signer {j + 1}",
                                  ["--db", ca, "--dbx", cert_list(chains[j][0], d(f"xsigner{j}"))], None,
                                  "signer revoked in dbx"))
                for origin in ("option-rom", "removable", "unknown"):
                    cases.append((f"origin {origin}, db = CA{label}", ["--db", ca, "--origin", origin], None,
                                  "a db signer authorizes it"))
            # A certificate that signed nothing here: sbverify's control row.
            stranger = stranger_certificate(work)
            cases.append(("db = a stranger's certificate", ["--db", cert_list(stranger, d("stranger"))], stranger,
                          "no db entry authorizes it"))
            if debian_ca is not None and all(top != debian_ca for _, top in tops):
                cases.append(("db = Debian CA", ["--db", cert_list(debian_ca, d("debian"))], debian_ca,
                              "no db entry authorizes it"))
        cases += [
            ("db = digest", ["--db", h256], None, "digest in db"),
            ("db = SHA-1-typed list, then digest", ["--db", concat(d("sha1h"), hash_list(image, d("sha1"), True),
                                                                     h256)], None, "digest in db"),
            ("dbx = digest", ["--dbx", h256], None, "digest in dbx"),
            ("db = digest, dbx = digest", ["--db", h256, "--dbx", h256], None, "digest in dbx"),
            ("audit, db absent", ["--audit-mode", "1"], None, f"audit mode lets it run ({U})"),
            ("audit, db = digest", ["--db", h256, "--audit-mode", "1"], None, "digest in db"),
            ("efivars folder: db = digest", ["--efivars", efivars(work, name, h256)], None, "digest in db"),
            ("Secure Boot off", ["--secure-boot", "0"], None, NOT_VERIFIED),
            ("origin fv, db absent", ["--origin", "fv"], None, NOT_VERIFIED),
            ("origin unknown, db absent", ["--origin", "unknown"], None, U),
        ]
        for case, args, pem, expected in cases:
            r = judge(opts.dxe_host, image, args)
            row = {"image": name, "case": case, "expected": expected, "sbverify": sbverify(image, pem)}
            if "error" in r:
                row.update(status="error", reason=r["error"], ok=False)
            else:
                e = r["entry"]
                recorded = words_from_record(e, case)
                last = e["records"][-1]["action"] if e["records"] else None
                row.update(status=e["status"], reason=e["reason"], action=last,
                           authorizing=e["authorizing_db_entry"], identical=r["identical"],
                           text_reason=r["text_reason"])
                if row["sbverify"] != "-" and (row["sbverify"] == "pass") != e["allowed"]:
                    row["sbverify"] += " (differs)"
                if case == "db = digest":  # the driver's digest beside pesign's (shown: db can match it)
                    theirs = run(["pesign", "-h", "-i", image]).stdout.split("hash:")[1].split()[0]
                    row["case"] += " (sha256 = pesign's)" if e["digests"].get("sha256") == theirs else \
                        " (sha256 differs from pesign's)"
                row["ok"] = ("differs" not in row["case"] and e["reason"] == expected and r["identical"] and r["text_reason"] == e["reason"]
                             and (recorded is None or recorded == e["reason"]))
            bad += not row["ok"]
            rows.append(row)
    if opts.json:
        print(json.dumps(rows, indent=2))
    else:
        w = max(len(r["case"]) for r in rows)
        print(f"{'image':13} {'case':{w}} {'status':18} {'act':>3} {'auth':9} {'sbverify':16} ok reason")
        for r in rows:
            a = r.get("authorizing")
            auth = f"{a['offset']}+{a['signature_size']}" if isinstance(a, dict) else "-"
            act = "-" if r.get("action") is None else str(r["action"])
            print(f"{r['image']:13} {r['case']:{w}} {r['status']:18} {act:>3} {auth:9} {r['sbverify']:16} "
                  f"{'ok' if r['ok'] else 'NO'} {r['reason']}" + ("" if r["ok"] else f"   [expected: {r['expected']}]"))
        print(f"{len(rows)} rows, {bad} not as expected")
        if any("differs" in r["sbverify"] for r in rows):
            print("sbverify differs: it passes shim (two signatures, chains of two certificates each) whatever\n"
                  "certificate --cert names, the stranger's included; the driver refuses shim unless db holds a\n"
                  "certificate of one of its chains")
    shutil.rmtree(work)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
