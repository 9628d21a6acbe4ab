#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs each one over its seed corpus.
#
#   scripts/fuzz.sh --smoke          a few seconds per target: what CI runs
#   scripts/fuzz.sh --seconds N      N seconds per target: the longer run (docs/fuzzing.md)
#   scripts/fuzz.sh ... --only NAME  just the targets whose name contains NAME
#
# Each run starts from the seeds in tests/fuzz/corpus/<target> (kept in the repository, never
# written) and the corpus earlier runs grew in build/fuzz/corpus/<target>. An input that makes a
# target fail is saved in build/fuzz/findings/. Prints one line of figures per target and exits
# non-zero when any target found something.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=5
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) seconds=5 ;;
    --seconds) seconds=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "usage: $0 [--smoke | --seconds N] [--only NAME]" >&2; exit 2 ;;
  esac
  shift
done

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j2 || exit 1

bin=build/fuzz/tests/fuzz
mkdir -p build/fuzz/findings build/fuzz/logs
targets=(info_block intel_hex jdfw options device_replies pipe_chunks)
failed=()
printf '%-16s %8s %12s %10s %8s %8s %8s %s\n' target seconds executions exec/s edges features corpus result
for t in "${targets[@]}"; do
  [ -n "$only" ] && [[ "$t" != *"$only"* ]] && continue
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  extra=()
  [ -f "tests/fuzz/$t.dict" ] && extra+=("-dict=tests/fuzz/$t.dict")
  log=build/fuzz/logs/$t.log
  # The first folder takes the new inputs; the seeds are only read.
  "$bin/${t}_fuzz" "$corpus" "tests/fuzz/corpus/$t" "${extra[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$t-" >"$log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -1)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  if [ $status -eq 0 ]; then
    result=ok
  else
    result="FOUND (see $log)"
    failed+=("$t")
  fi
  printf '%-16s %8s %12s %10s %8s %8s %8s %s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" \
    "${edges:-?}" "${features:-?}" "${units:-?}" "$result"
done
# A target stopped by a finding leaves its scratch file behind.
rm -f /dev/shm/zapload-fuzz-* /tmp/zapload-fuzz-* 2>/dev/null

if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]}; inputs in build/fuzz/findings/"
  for t in "${failed[@]}"; do
    grep -E 'ERROR|FUZZ_CHECK|runtime error|SUMMARY' "build/fuzz/logs/$t.log" | head -5
  done
  exit 1
fi
