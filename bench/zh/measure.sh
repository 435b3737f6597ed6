#!/usr/bin/env bash
# The Chinese-name measurements, repeatable: builds a map with the Chinese names (or takes a data
# folder that has them), then measures how much Chinese prose and verse names a system and how fast
# the matcher is with the names loaded.
#   bench/zh/measure.sh [build folder] [data folder with Chinese names]
# Needs Debian's fortunes-zh and python3-jieba.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
datas=${2:-}
words=/usr/lib/python3/dist-packages/jieba/dict.txt
fortunes=/usr/share/games/fortunes
for need in "$words" "$fortunes/chinese" "$fortunes/tang300" "$fortunes/song100"; do
  [ -r "$need" ] || { echo "missing $need: apt-get install fortunes-zh python3-jieba" >&2; exit 1; }
done
cmake --build "$build" --target bench_zh_prose bench_match_systems >/dev/null

if [ -z "$datas" ]; then
  datas=$(mktemp -d)
  trap 'rm -rf "$datas"' EXIT
  "$root/bench/zh/names_map.py" --map "$root/datas/map_tq.sqlite" \
    --names "$root/../shared/data/names-zh/systems.tsv" --words "$words" --out "$datas/map_tq.sqlite"
fi

echo "== fortunes-zh: chinese, tang300, song100"
"$build/bench/bench_zh_prose" "$datas" "$fortunes/chinese" "$fortunes/tang300" "$fortunes/song100"
for corpus in "$root/tests/data/intel_lines.txt" "$root/bench/zh/intel_lines_zh.txt"; do
  echo "== matcher over $(basename "$corpus") ($(wc -l <"$corpus") lines)"
  VELK_BENCH_DATAS=$datas VELK_BENCH_LINES=$corpus "$build/bench/bench_match_systems" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
