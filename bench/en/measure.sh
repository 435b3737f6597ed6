#!/usr/bin/env bash
# The English prose measurement, repeatable: the share of the lines of Debian's English fortunes
# (the packages fortunes and fortunes-min) for which the intel parser gives a report, on the
# shipped map or on another data folder.
#   bench/en/measure.sh [build folder] [data folder] [--lines]
# --lines also prints every such line, after the names that gave it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}
datas=${2:-$root/datas}
show=()
[ "${3:-}" = "--lines" ] && show=(--lines)
files=()
for pkg in fortunes fortunes-min; do
  dpkg -s "$pkg" >/dev/null 2>&1 || { echo "missing $pkg: apt-get install fortunes fortunes-min" >&2; exit 1; }
  # The fortune texts themselves: not the .dat indexes nor the .u8 links to the same texts.
  while IFS= read -r f; do
    [ -f "$f" ] && [ ! -L "$f" ] && files+=("$f")
  done < <(dpkg -L "$pkg" | grep '^/usr/share/games/fortunes/' | grep -v '\.dat$')
done
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u)
cmake --build "$build" --target bench_en_prose >/dev/null

echo "== fortunes, fortunes-min: ${#files[@]} files"
"$build/bench/bench_en_prose" "${show[@]}" "$datas" "${files[@]}"
