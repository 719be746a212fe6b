#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each
# for a bounded time from its seed corpus (fuzz/corpus/<target>, copied to a
# temporary folder so the tree is not written), side by side.  Fails when a
# target crashes, leaks, or finds a check of what it read untrue; the input
# that did it is left in the temporary folder, whose path is printed.
#   FUZZ_SECONDS  how long each target runs (default: 60)
#   BUILD_DIR     where to build (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${BUILD_DIR:-build-fuzz}
targets=(mqtt_decoder csv summaries store_state settings)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBTTHERMO_FUZZ=ON -DBTTHERMO_GUI=OFF -DBTTHERMO_TESTS=OFF -DBTTHERMO_WERROR=ON
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target fuzz_targets

work=$(mktemp -d)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets run side by side (each is one process), as many at once as
# there are processors.
run_target() {
  local target=$1
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  (cd "$work/$target/found" &&
    "$OLDPWD/$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$work/$target/corpus" \
      >"$work/$target/log" 2>&1)
}
declare -A pids=()
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= $(nproc) )); do sleep 1; done
  echo "=== fuzz: $target for ${seconds}s"
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  if ! wait "${pids[$target]}"; then
    tail -n 60 "$work/$target/log" >&2
    echo "fuzz.sh: $target failed; its input and log are in $work/$target" >&2
    failed=1
    continue
  fi
  echo "=== fuzz: $target"
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$target/log" || true
done
((failed == 0)) || exit 1
rm -rf "$work"
echo "fuzz.sh: every target ran ${seconds}s without a failure"
