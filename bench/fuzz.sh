#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer (clang-19, AddressSanitizer and
# UndefinedBehaviorSanitizer), each for the given seconds (default 600), starting from the checked-in
# corpus. Prints one line per target: executions, coverage, crashes. New inputs go to
# build/fuzz/corpus/<target>, crash inputs to build/fuzz/crashes/<target>.
#   bench/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
command -v clang++-19 >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev
}
export CCACHE_DIR="${CCACHE_DIR:-$PWD/build/.ccache}"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DQUILLSTONE_FUZZ=ON -DQUILLSTONE_SANITIZE=ON -DQUILLSTONE_DEVNET=ON \
  -DQUILLSTONE_BUILD_SHELL=OFF -DQUILLSTONE_BUILD_BENCH=OFF >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(version manifest state site_replies shop_page masking status_packet java_archive migration update discord_frames)
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
printf '%-14s %12s %8s %8s %s\n' cible exécutions couv. pannes dossier
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t"; crashes="build/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="build/fuzz/$t.log"
  set +e
  "build/fuzz/tests/fuzz/fuzz_$t" "$work" "tests/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1
  set -e
  execs=$(grep -oP 'stat::number_of_executed_units:\s*\K\d+' "$log" | tail -1)
  cov=$(grep -oP 'cov: \K\d+' "$log" | tail -1)
  found=$(find "$crashes" -type f | wc -l)
  printf '%-14s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "$found" "$crashes"
done
