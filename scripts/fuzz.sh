#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each one
# for a while from its seeds; fails on the first crash, leak, undefined
# behaviour or failed check, leaving the input that caused it in
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Without arguments each target runs 10 seconds (the short run of the test
# command). New inputs worth keeping accumulate in build-fuzz/corpus/, so
# later runs start where earlier ones stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(find_sei clean_camera_name quoted_literal split_selection
           escape_overlay_text)
fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build="$root/build-fuzz"
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [[ -d $root/fuzz/seeds/$t ]] && seeds+=("$root/fuzz/seeds/$t")
  [[ $t == find_sei ]] && seeds+=("$build/fuzz/stream_seeds")
  echo "== ${t}_fuzzer, ${seconds} s"
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$corpus" "${seeds[@]}" \
    2>"$build/$t.log" || {
    tail -n 60 "$build/$t.log" >&2
    echo "${t}_fuzzer failed; its input is in $build/artifacts/" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$t.log"
done
