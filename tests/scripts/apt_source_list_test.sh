#!/usr/bin/env bash
# The deb-src list made from an apt folder of the test's own: both source formats, the release's
# suites only, disabled entries left out, the keyring and the mirror kept.
#   usage: apt_source_list_test.sh <scripts/apt-source-list>
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/sources.list.d"

cat > "$dir/sources.list" <<'LIST'
# a local mirror, one-line form
deb [arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg] http://mirror.lan/debian bookworm main contrib
deb-src http://mirror.lan/debian bookworm main
deb http://mirror.lan/debian-security bookworm-security main
deb http://packages.example.com/apt stable main
LIST
cat > "$dir/sources.list.d/debian.sources" <<'SRC'
Types: deb
# a comment inside the entry
URIs: http://mirror.lan/debian
Suites: bookworm-updates bookworm-backports trixie
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPkey
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://off.lan/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src-only.lan/debian
Suites: bookworm
Components: main
SRC
printf 'deb http://disabled.lan/debian bookworm main\n' > "$dir/sources.list.d/old.list.disabled"
printf 'Types: deb\nURIs: https://deb.nodesource.com/node_20.x\nSuites: nodistro\nComponents: main\n' \
  > "$dir/sources.list.d/nodesource.sources"

expected='Types: deb-src
URIs: http://mirror.lan/debian
Suites: bookworm
Components: main contrib
Signed-By: /etc/apt/keyrings/mirror.gpg

Types: deb-src
URIs: http://mirror.lan/debian-security
Suites: bookworm-security
Components: main

Types: deb-src
URIs: http://mirror.lan/debian
Suites: bookworm-updates bookworm-backports
Components: main
Signed-By: 
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPkey
 -----END PGP PUBLIC KEY BLOCK-----'
got=$("$tool" "$dir" bookworm)
if [ "$got" != "$expected" ]; then
  echo "unexpected list:"; diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") || true
  exit 1
fi

# A machine with no entry of its release gets nothing, so the caller falls back.
got=$("$tool" "$dir" trixie-not-here)
[ -z "$got" ] || { echo "expected nothing, got: $got"; exit 1; }
echo "apt source list: ok"
