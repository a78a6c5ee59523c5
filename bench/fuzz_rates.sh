#!/bin/sh
# Executions per second of the fuzzers that hand images to the security driver,
# each run alone on one core for SECONDS from a fresh copy of its seeds (the
# corpus of make fuzz is left alone), with libFuzzer's own count:
#   fuzz_verify_handler               the native handler, AddressSanitizer + UBSan
#   fuzz_verify_handler_no_asan       the same target, UBSan only
#   fuzz_pe_file_authentication       FileAuthentication of the loaded coverage
#                                     build of image-security-driver.efi, guided
#                                     by the image's own counters
# Each runs in the fuzzing configuration of the simulated platform (no call log,
# the databases moved into the store, the signature service's parses kept and its
# answers remembered by a digest of their inputs).
#
#   bench/fuzz_rates.sh [BUILD_DIR] [SECONDS]    (default build/host, 20)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/host}" && pwd)
SECONDS_EACH=${2:-20}
WORK=$(mktemp -d /tmp/fuzz-rates-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

printf '%-34s %10s %8s  %s\n' target execs/s runs command
for binary in "$BUILD/../sanitized/fuzz/fuzz_verify_handler" "$BUILD/fuzz/pe/fuzz_verify_handler_no_asan" \
  "$BUILD/fuzz/pe/fuzz_pe_file_authentication"; do
  target=$(basename "$binary")
  if [ ! -x "$binary" ]; then
    printf '%-34s %10s %8s  %s\n' "$target" - - "not built (make build)"
    continue
  fi
  mkdir -p "$WORK/$target/corpus" "$WORK/$target/artifacts"
  cp "$ROOT"/fuzz/corpus/verify_handler/* "$WORK/$target/corpus/"
  log=$WORK/$target/log
  command="$target -max_total_time=$SECONDS_EACH -seed=1 <copy of fuzz/corpus/verify_handler>"
  "$binary" -max_total_time="$SECONDS_EACH" -seed=1 -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/$target/artifacts/" "$WORK/$target/corpus" >"$log" 2>&1 || true
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-34s %10s %8s  %s\n' "$target" "${rate:--}" "${runs:--}" "$command"
done
