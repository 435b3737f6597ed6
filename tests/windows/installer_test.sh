#!/usr/bin/env bash
# The passive installer under Wine: a silent install for this user, the program started when it is
# done (its page goes to the default browser, here a stand-in xdg-open that writes the address
# down), the uninstall entry, and a silent uninstall that removes it all again.
#   usage: installer_test.sh <wine-run> <installer.exe>
set -euo pipefail
wine_run=$1 installer=$2
export WINEPREFIX="${WINEPREFIX:?the Wine prefix}"

fail() { echo "installer test: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/opened"\n' "$tmp" > "$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
dir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Velkscanor"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\velkscanor'
rm -rf "$dir"

"$wine_run" "$installer" /S || fail "the installer failed"
for f in velkscanor.exe uninstall.exe datas/map_tq.sqlite datas/layout_dawn.json; do
  [ -f "$dir/$f" ] || fail "$f was not installed"
done
"$wine_run" reg query "$key" /v DisplayVersion 2>/dev/null | grep -q 'DisplayVersion' || fail "no uninstall entry"

# The installed program starts and sends its own page to the browser.
for _ in $(seq 1 120); do
  grep -qE '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}$' "$tmp/opened" 2>/dev/null && break
  sleep 0.5
done
grep -qE '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}$' "$tmp/opened" 2>/dev/null ||
  fail "the installed program did not open its page (opened: $(cat "$tmp/opened" 2>/dev/null))"
"$wine_run" taskkill /F /IM velkscanor.exe >/dev/null 2>&1 || true

"$wine_run" "$dir/uninstall.exe" /S || fail "the uninstaller failed"
for _ in $(seq 1 60); do
  [ -e "$dir/velkscanor.exe" ] || break
  sleep 0.5
done
[ ! -e "$dir/velkscanor.exe" ] || fail "the uninstaller left the program behind"
if "$wine_run" reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry stayed"; fi
echo "installed, started (opened $(head -1 "$tmp/opened")), uninstalled"
