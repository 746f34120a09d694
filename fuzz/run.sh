#!/usr/bin/env bash
# Runs every fuzzer of the fuzz build (cmake --preset fuzz && cmake --build
# --preset fuzz) for SECONDS seconds each, starting from its seed corpus
# (copied, so the corpus in the repository stays as it is). Fails on any
# finding and prints the input that reproduces it; a finding is kept by
# copying that input to fuzz/regressions/<fuzzer>/, whose replay test then
# runs it in the normal test builds.
#
#   bash fuzz/run.sh SECONDS [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
build=${2:-build/fuzz}
fuzzers=("$build"/fuzz/*_fuzzer)
if [[ ! -x ${fuzzers[0]} ]]; then
  echo "no fuzzers in $build/fuzz: run cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$work/$name/corpus"
  findings="$work/$name/findings"
  mkdir -p "$corpus" "$findings"
  if [[ -d fuzz/corpus/$name ]]; then
    cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  fi
  log="$work/$name/log"
  echo "== $name: ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1
  status=$?
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$log" || true
  shopt -s nullglob
  artifacts=("$findings"/*)
  shopt -u nullglob
  if ((status != 0 || ${#artifacts[@]} != 0)); then
    failed=1
    kept="$build/fuzz-findings/$name"
    mkdir -p "$kept"
    cp "${artifacts[@]}" "$kept"/ 2>/dev/null || true
    echo "!! $name found a fault (exit status $status); inputs kept in $kept:"
    grep -E '^(==[0-9]+==|SUMMARY|[a-z_]+_fuzzer: )' "$log" | head -40
    for artifact in "${artifacts[@]}"; do
      echo "-- reproducer $(basename "$artifact") (base64):"
      base64 -w 76 "$artifact"
      echo "-- replay: $fuzzer $kept/$(basename "$artifact")"
    done
    if ((${#artifacts[@]} == 0)); then
      tail -40 "$log"
    fi
  fi
done
exit "$failed"
