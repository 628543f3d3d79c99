#!/usr/bin/env bash
# Start-up of the Windows launcher under Wine with a data folder of 1 000 and of 50 000 files,
# laid out as game folders are (small files in nested folders). The start must not grow with the
# tree: nothing at start-up may visit what the data folder holds. `play` with an unknown game runs
# the whole start-up (data folder and its access list, journal, start line) and stops right after
# it without any network; `--version` alone shows Wine's own process start.
# Usage: bench/start_data_tree_windows.sh <Windows build> [runs]
set -euo pipefail
windows_build=${1:-build/windows}
runs=${2:-5}
root="$(cd "$(dirname "$0")/.." && pwd)"
windows="$windows_build/src/quillstone-launcher.exe"
wine_run="$root/tools/windows/wine-run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUILLSTONE_NO_DISCORD=1
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# n files of 1 KiB, 100 to a folder, under game-folder-like paths.
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(top, ".summit", "assets", "objects", "%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "%06d" % i), "wb") as f:
        f.write(b"x" * 1024)
PY
}
start() {
  QUILLSTONE_DATA_DIR=$(winpath "$1") "$wine_run" "$windows" play aucun-jeu --user Alex >/dev/null 2>&1 || true
}
ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$wine_run" "$windows" --version >/dev/null 2>&1   # the Wine server up, as on a desktop
for n in 1000 50000; do
  make_tree "$work/data-$n" "$n"
  start "$work/data-$n"   # the first start makes the journal
  grep -q ' démarré (' "$work/data-$n/logs/launcher.log" || { echo "pas de ligne de démarrage" >&2; exit 1; }
  for _ in $(seq 1 "$runs"); do
    t0=$(ms); start "$work/data-$n"; t1=$(ms); echo $((t1 - t0)) >>"$work/start-$n.ms"
  done
done
for _ in $(seq 1 "$runs"); do
  t0=$(ms); "$wine_run" "$windows" --version >/dev/null 2>&1; t1=$(ms); echo $((t1 - t0)) >>"$work/version.ms"
done
echo "démarrage, dossier de 1 000 fichiers (médiane de $runs)  : $(median <"$work/start-1000.ms") ms"
echo "démarrage, dossier de 50 000 fichiers (médiane de $runs) : $(median <"$work/start-50000.ms") ms"
echo "démarrage seul sous Wine (--version, médiane)          : $(median <"$work/version.ms") ms"
