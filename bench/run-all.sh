#!/bin/sh
# Runs every benchmark of the project and writes the results, each figure beside
# its reference measured in the same run, to a Markdown file:
#
#   - every Google Benchmark program BUILD/bench/bench_* (bench/*.cpp), with
#     the boot of the default scenario (from build/fv/drivers.fv) through the
#     loader beside the native boot, and the Authenticode digest beside
#     `openssl dgst` on a file of the same kind of data;
#   - verify-image beside sbverify and `osslsigncode verify` on one signed image;
#   - every script bench/*.sh but this one, its output as it prints it. A script
#     whose usage line reads "bench/NAME.sh OUT ..." gets a new scratch folder
#     first; every script gets BUILD as its next argument.
#
#   bench/run-all.sh [BUILD_DIR] [RESULTS.md]     (default build/host, bench/RESULTS.md)
#
# Nothing passes or fails on a time; the script stops only when a benchmark
# cannot run. SCRIPTS="a b" runs only those bench scripts (names without .sh).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/host}" && pwd)
RESULTS=${2:-$ROOT/bench/RESULTS.md}
RUNS=${RUNS:-5}
WORK=$(mktemp -d /tmp/bench-all-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# CPU seconds (user + system) of RUNS runs of a command: "BEST MEDIAN".
cpu_times() { python3 "$ROOT/bench/cpu_times.py" "$RUNS" "$@"; }

echo "Google Benchmark programs" >&2
for program in "$BUILD"/bench/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "  $name" >&2
  "$program" --benchmark_format=json --benchmark_out="$WORK/$name.json" >/dev/null
done

echo "openssl dgst on 64 MiB" >&2
head -c $((64 * 1024 * 1024)) /dev/urandom > "$WORK/data.bin"
for algorithm in sha256 sha384 sha512; do
  echo "$algorithm $(cpu_times openssl dgst -"$algorithm" "$WORK/data.bin")" >> "$WORK/openssl.txt"
done
# A process that starts and hashes nothing: its cost is taken off each figure.
: > "$WORK/empty.bin"
echo "empty $(cpu_times openssl dgst -sha256 "$WORK/empty.bin")" >> "$WORK/openssl.txt"

echo "bench scripts" >&2
: > "$WORK/scripts.md"
for script in "$ROOT"/bench/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run-all ] && continue
  if [ -n "${SCRIPTS:-}" ]; then
    case " $SCRIPTS " in *" $name "*) ;; *) continue ;; esac
  fi
  echo "  $name" >&2
  set -- "$BUILD"
  if grep -q "^#   bench/$name.sh OUT" "$script"; then
    mkdir -p "$WORK/$name"
    set -- "$WORK/$name" "$BUILD"
  fi
  {
    printf '\n### bench/%s.sh\n\n```\n' "$name"
    sh "$script" "$@" 2>&1 || echo "(exited $?)"
    printf '```\n'
  } >> "$WORK/scripts.md"
done

# The peers on the one image verify_image_sbverify.sh made (or make it here).
ONE=$WORK/verify_image_sbverify
if [ ! -f "$ONE/big-signed.efi" ]; then
  mkdir -p "$ONE"
  sh "$ROOT/bench/verify_image_sbverify.sh" "$ONE" "$BUILD" 1 >/dev/null
fi
echo "peers" >&2
(
  cd "$ONE"
  echo "size $(stat -c %s big-signed.efi)"
  echo "verify-image $(cpu_times "$BUILD/tools/dxe-host" verify-image --db db.esl --dbx dbx.esl big-signed.efi)"
  echo "sbverify $(cpu_times sbverify --cert ca.crt big-signed.efi)"
  echo "osslsigncode $(cpu_times osslsigncode verify -CAfile ca.crt -in big-signed.efi)"
) > "$WORK/peers.txt"

python3 - "$WORK" "$RESULTS" "$RUNS" "$ROOT" <<'PY'
import glob, json, os, subprocess, sys, time
work, results, runs, root = sys.argv[1:5]

def load(name):
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        return {}
    return {b["name"]: b for b in json.load(open(path))["benchmarks"] if b.get("run_type") == "iteration"}

def pairs(path):
    return {line.split()[0]: line.split()[1:] for line in open(os.path.join(work, path)) if line.strip()}

cpu = "unknown"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                        capture_output=True, text=True).stdout.strip()
out = ["# Benchmark results", "",
       "Written by `make bench` (bench/run-all.sh) on %s UTC, commit %s, %s, %d processors. "
       "Each figure stands beside its reference, measured in the same run; CPU seconds are "
       "user + system of the process, best and median of %s runs." %
       (time.strftime("%Y-%m-%d %H:%M", time.gmtime()), commit or "?", cpu, os.cpu_count(), runs), ""]

boot = load("bench_boot")
if boot:
    out += ["## Boot from build/fv/drivers.fv", "",
            "CPU time of one boot in a fresh process (bench_boot): the shipped images through the loader "
            "beside the natively linked drivers. The default scenario dispatches the three drivers from "
            "the volume and walks every road.", "",
            "| boot | loader (ms) | native (ms) | loader / native |", "| --- | ---: | ---: | ---: |"]
    for label, key in (("default scenario, from the volume", "default_scenario"), ("start the three drivers", "start_three")):
        l, n = boot.get("boot/%s_loader/manual_time" % key), boot.get("boot/%s_native/manual_time" % key)
        if l and n:
            out.append("| %s | %.2f | %.2f | %.2fx |" % (label, l["real_time"], n["real_time"], l["real_time"] / n["real_time"]))
    out.append("")

digest = load("bench_verify_digest")
ssl = pairs("openssl.txt")
if digest and ssl:
    empty = float(ssl["empty"][0])
    out += ["## Hashing", "",
            "The driver's Authenticode digest over a 16 MiB image through the signature service "
            "(bench_verify_digest, in memory) beside `openssl dgst` on a 64 MiB file (best run, the "
            "file read included, its start-up cost of %.4f s taken off)." % empty, "",
            "| algorithm | driver digest (MB/s) | openssl dgst (MB/s) | driver / openssl |",
            "| --- | ---: | ---: | ---: |"]
    for index, name in ((1, "sha256"), (2, "sha384"), (3, "sha512")):
        b = digest.get("Digest/%d/%d" % (16 << 20, index))
        if not b or name not in ssl:
            continue
        ours = b["bytes_per_second"] / 1e6
        seconds = max(float(ssl[name][0]) - empty, 1e-6)
        theirs = 64 * 1024 * 1024 / seconds / 1e6
        out.append("| %s | %.0f | %.0f | %.2fx |" % (name.upper().replace("SHA", "SHA-"), ours, theirs, ours / theirs))
    out.append("")

peers = pairs("peers.txt")
if peers:
    size = int(peers["size"][0])
    out += ["## verify-image beside its peers", "",
            "One SHA-256-signed image of %d bytes; db holds its CA, dbx a hash list and an X.509 list. "
            "CPU seconds of the whole command." % size, "",
            "| command | best (s) | median (s) | median / verify-image |", "| --- | ---: | ---: | ---: |"]
    base = float(peers["verify-image"][1])
    for label, key in (("dxe-host verify-image --db --dbx", "verify-image"), ("sbverify --cert", "sbverify"),
                       ("osslsigncode verify -CAfile", "osslsigncode")):
        best, median = (float(x) for x in peers[key])
        out.append("| %s | %.4f | %.4f | %.2fx |" % (label, best, median, median / base))
    out.append("")

out += ["## Every benchmark program", ""]
for name in sorted(os.path.basename(p)[:-5] for p in glob.glob(os.path.join(work, "bench_*.json"))):
    out += ["### %s" % name, "", "| benchmark | time | unit | counters |", "| --- | ---: | --- | --- |"]
    for b in load(name).values():
        skip = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "aggregate_name"}
        counters = ", ".join("%s %.4g" % (k, v) for k, v in b.items() if k not in skip and isinstance(v, (int, float)))
        out.append("| %s | %.4g | %s | %s |" % (b["name"], b["real_time"], b["time_unit"], counters))
    out.append("")
out += ["## Benchmark scripts", ""]
out += open(os.path.join(work, "scripts.md")).read().splitlines()
open(results, "w").write("\n".join(out).rstrip() + "\n")
print("wrote " + results)
PY
