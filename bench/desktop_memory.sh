#!/usr/bin/env bash
# Memory of the desktop window: the real program under a virtual X server with a temp home holding
# 300 idle chat logs, left until its page has bootstrapped and then to settle; reports the resident
# (RSS) and proportional (PSS) memory of the host and of every process it started (WebKit's), and
# the physical memory they hold together.
#
# usage: bench/desktop_memory.sh [velkscanor binary] [seconds to settle after bootstrap]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/app/velkscanor}
settle=${2:-20}
tmp=$(mktemp -d /tmp/velk-bench-desktop-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

logs="$tmp/home/Documents/EVE/logs/Chatlogs"
mkdir -p "$logs"
for i in $(seq 100000 100299); do
  printf '\xff\xfe' > "$logs/Corp_20261101_$i.txt"
  printf '\r\n          Channel Name:    Corp\r\n' | iconv -f UTF-8 -t UTF-16LE >> "$logs/Corp_20261101_$i.txt"
done

export HOME="$tmp/home" APPDATA="$tmp/appdata" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache" LANG=C.UTF-8

xvfb-run -a -s "-screen 0 1920x1080x24" bash -s "$bin" "$settle" "$APPDATA/eve-scanor/update.log" <<'INNER'
bin=$1 settle=$2 log=$3
"$bin" & host=$!
for _ in $(seq 1 120); do
  grep -q '] bootstrap: ' "$log" 2>/dev/null && break
  sleep 0.5
done
grep -q '] bootstrap: ' "$log" 2>/dev/null || { echo "the page never bootstrapped"; kill $host; exit 1; }
sleep "$settle"

# The host and everything below it.
# RSS counts a page shared by two of them (library code, shared memory) twice; "together" counts
# every physical page once, from the page frames in /proc/<pid>/pagemap (readable as root only).
pids=($host)
for ((i = 0; i < ${#pids[@]}; i++)); do
  for child in $(ps -o pid= --ppid "${pids[$i]}"); do pids+=("$child"); done
done
total_rss=0 total_pss=0
printf '%-8s %-28s %10s %10s\n' pid name rss_kb pss_kb
for p in "${pids[@]}"; do
  [ -r "/proc/$p/status" ] || continue
  name=$(tr '\0' ' ' < "/proc/$p/cmdline" | cut -c1-28)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
  printf '%-8s %-28s %10s %10s\n' "$p" "$name" "${rss:-0}" "${pss:-0}"
  total_rss=$((total_rss + ${rss:-0})) total_pss=$((total_pss + ${pss:-0}))
done
together=$(python3 - "${pids[@]}" <<'PY'
import struct, sys
frames = set()
for pid in sys.argv[1:]:
    try:
        maps = open(f"/proc/{pid}/maps").read().splitlines()
        pagemap = open(f"/proc/{pid}/pagemap", "rb")
    except OSError:
        continue
    for line in maps:
        start, end = (int(x, 16) for x in line.split()[0].split("-"))
        if line.endswith("[vsyscall]"):
            continue
        pagemap.seek(start // 4096 * 8)
        data = pagemap.read((end - start) // 4096 * 8)
        for (entry,) in struct.iter_unpack("<Q", data):
            if entry >> 63 and entry & ((1 << 55) - 1):
                frames.add(entry & ((1 << 55) - 1))
print(len(frames) * 4 if frames else "n/a")
PY
)
echo "processes: ${#pids[@]}; RSS total $((total_rss / 1024)) MB; PSS total $((total_pss / 1024)) MB; together ${together} kB"
kill $host
wait $host 2>/dev/null || true
INNER
