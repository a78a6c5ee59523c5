#!/bin/sh
# Runs every benchmark of the project and writes the results, each figure beside
# its reference measured in the same run, to a Markdown file:
#
#   - every Google Benchmark program BUILD/bench/bench_* (bench/*.cpp), with
#     the boot of the default scenario (from build/fv/drivers.fv) through the
#     loader beside the native boot, and the Authenticode digest beside
#     `openssl dgst` on a file of the same kind of data;
#   - verify-image beside sbverify, `osslsigncode verify`, pesign and one
#     `openssl dgst -sha256` pass, on a signed image of 10 MB and on Debian's
#     signed kernel (bench/verify_peers.sh), one table;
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

# The machine's load when the run starts (shared machines are noisy: the
# figures are read beside it).
cut -d' ' -f1-3 /proc/loadavg > "$WORK/load-start.txt" 2>/dev/null || :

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

# verify-image beside its peers on one image at a time (made by verify_peers.sh
# above, or here when SCRIPTS left it out).
if [ ! -f "$WORK/verify_peers/peers.json" ]; then
  echo "peers" >&2
  mkdir -p "$WORK/verify_peers"
  sh "$ROOT/bench/verify_peers.sh" "$WORK/verify_peers" "$BUILD" >/dev/null
fi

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
load_start = os.path.join(work, "load-start.txt")
if os.path.exists(load_start):
    out[-1:-1] = ["Machine load (1-, 5- and 15-minute averages of runnable processes): %s at the start, %s at the end." %
                  (open(load_start).read().strip(), " ".join("%.2f" % x for x in os.getloadavg())), ""]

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

peers_file = os.path.join(work, "verify_peers", "peers.json")
if os.path.exists(peers_file):
    images = json.load(open(peers_file))
    rounds = images[0]["rounds"] if images else 0
    out += ["## verify-image beside its peers", "",
            "One image at a time; CPU seconds (user + system) of each whole command, the commands run in turn "
            "round by round (%d rounds after a warm-up round, bench/paired_cpu.py), so that a drift of the "
            "machine's speed falls on all alike. The last column is the median over the rounds of "
            "verify-image's time divided by the command's (below 1: verify-image used less). verify-image "
            "judges with the shipped image-security-driver.efi through the loader. `pesign -h` computes the "
            "Authenticode digest only: pesign's checker pesigcheck refuses both images' certificates on its "
            "key-usage rules." % rounds, "",
            "| image | command line | median (ms) | lowest-highest (ms) | verify-image / command |",
            "| --- | --- | ---: | ---: | ---: |"]
    for image in images:
        for c in image["commands"]:
            command = c["command"].replace(os.path.join(root, "build", "host"), "build/host")
            ratio = "%.2fx" % c["first_over_this"] if c["first_over_this"] else "-"
            out.append("| %s | `%s` | %.1f | %.1f-%.1f | %s |" % (
                "%s (%d bytes)" % (image["name"], image["size"]), command, c["median"] * 1e3, c["min"] * 1e3,
                c["max"] * 1e3, ratio))
    out.append("")
    for image in images:
        out.append("- %s: %s." % (image["name"], image["what"]))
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
