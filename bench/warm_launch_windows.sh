#!/usr/bin/env bash
# Warm launch preparation of the Windows launcher under Wine against the Linux launcher, on the
# same local network in the same run: an installed summit (the pack of ~600 entries, the
# 1.21.1-shaped version with its libraries, 4 000 asset objects, all present), timed from the
# command to the assembled command line (play --dry-run), the two programs alternating. Wine's
# own costs are part of the Windows figure: its process start (shown alone, as the time of
# `--version`) and its file system (each stat goes through the Wine server).
# Usage: bench/warm_launch_windows.sh <Linux build> <Windows build> [runs]
set -euo pipefail
linux_build=${1:-build/bench}
windows_build=${2:-build/windows}
runs=${3:-15}
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="$linux_build/src/quillstone-launcher"
windows="$windows_build/src/quillstone-launcher.exe"
devnet="$linux_build/tools/devnet/quillstone-devnet"
standin="$windows_build/tests/windows/standin/javaw_standin.exe"
wine_run="$root/tools/windows/wine-run"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
"$devnet" --dir "$work/net" --big-pack --windows-java "$standin" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 240); do grep -q '^ready ' "$work/out" 2>/dev/null && break; sleep 0.5; done
export QUILLSTONE_NO_DISCORD=1
# A player's Windows names no OpenSSL bundle: this machine's SSL_CERT_FILE would make the Windows
# build parse the Linux bundle through Wine (one read call per byte) on top of Windows' store.
unset SSL_CERT_FILE SSL_CERT_DIR
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

run_linux() {
  QUILLSTONE_DEVNET="$work/net/devnet.json" QUILLSTONE_DATA_DIR="$work/linux" \
    "$linux" play summit --user Alex --dry-run >/dev/null 2>&1
}
run_windows() {
  QUILLSTONE_DEVNET=$(winpath "$work/net/devnet-windows.json") \
    QUILLSTONE_DATA_DIR=$(winpath "$work/windows") \
    "$wine_run" "$windows" play summit --user Alex --dry-run >/dev/null 2>&1
}
# Everything installed once, then the caches warmed; the Wine server stays up between runs, as
# it does on a desktop where other Windows programs run.
for f in run_linux run_windows run_linux run_windows; do $f; done

ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for _ in $(seq 1 "$runs"); do
  t0=$(ms); run_linux; t1=$(ms); echo $((t1 - t0)) >>"$work/linux.ms"
  t0=$(ms); run_windows; t1=$(ms); echo $((t1 - t0)) >>"$work/windows.ms"
  t0=$(ms); "$wine_run" "$windows" --version >/dev/null 2>&1; t1=$(ms); echo $((t1 - t0)) >>"$work/start.ms"
done
linux_ms=$(median <"$work/linux.ms")
windows_ms=$(median <"$work/windows.ms")
start_ms=$(median <"$work/start.ms")
files=$(find "$work/windows/.summit" "$work/windows/runtime" -type f | wc -l)
echo "fichiers du dossier (Windows) : $files"
echo "préparation à chaud, Linux (médiane de $runs)          : ${linux_ms} ms"
echo "préparation à chaud, Windows sous Wine (médiane de $runs) : ${windows_ms} ms"
echo "démarrage seul sous Wine (--version, médiane)        : ${start_ms} ms"
awk -v a="$windows_ms" -v b="$linux_ms" 'BEGIN { if (b < 1) b = 1; printf "rapport Wine / Linux : %.1f x\n", a / b }'
