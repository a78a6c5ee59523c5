#!/bin/sh
# Runs every fuzzer of the build for SECONDS each, one after another on one core,
# and prints a table: executions per second, coverage (edges reached, from
# libFuzzer's "cov:"; none for the unguided run of the shipped image) and crashes.
# Corpora grow in BUILD/fuzz-runs/<target>/ across runs; crashes are kept there.
# Usage: fuzz/run.sh BUILD SECONDS [REGEX]   (REGEX picks targets by name)
# Exit status 1 when any target crashed.
set -u
build=$1
seconds=$2
pick=${3:-.}
root=$(cd "$(dirname "$0")/.." && pwd)
runs="$build/fuzz-runs"
mkdir -p "$runs"
status=0
printf '%-44s %10s %8s %8s  %s\n' target execs/s coverage crashes notes
for binary in "$build"/sanitized/fuzz/fuzz_* "$build"/host/fuzz/pe/fuzz_*; do
  [ -x "$binary" ] && [ -f "$binary" ] || continue
  target=$(basename "$binary")
  echo "$target" | grep -Eq "$pick" || continue
  name=${target#fuzz_}
  extra=""
  case $name in
    pe_file_authentication | verify_handler_no_asan) seeds=$root/fuzz/corpus/verify_handler ;;
    # The shipped image replays and mutates what the guided run of the coverage
    # build kept (it runs right before), unguided: every input stays in its corpus.
    pe_file_authentication_shipped)
      seeds="$root/fuzz/corpus/verify_handler $runs/fuzz_pe_file_authentication/corpus"
      extra=-keep_seed=1 ;;
    *) seeds=$root/fuzz/corpus/$name ;;
  esac
  present=""
  for dir in $seeds; do [ -d "$dir" ] && present="$present $dir"; done
  seeds=$present
  work=$runs/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  log=$work/last.log
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 $extra \
    -artifact_prefix="$work/artifacts/" "$work/corpus" $seeds >"$log" 2>&1
  code=$?
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$work/artifacts" -type f | wc -l)
  notes=""
  [ "$code" -ne 0 ] && notes="exit $code, see $log" && status=1
  [ "$crashes" -ne 0 ] && status=1
  printf '%-44s %10s %8s %8s  %s\n' "$target" "${execs:--}" "${cov:--}" "$crashes" "$notes"
done
exit $status
