#!/usr/bin/env bash
# Adds the launcher to the desktop's application menu for the current user: a desktop entry in
# $XDG_DATA_HOME/applications and the launcher's icon in the hicolor icon theme. Run it after
# scripts/run.sh has built the release (or give the build folder as the first argument).
# Remove it again with: bash scripts/install-desktop.sh --remove
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
entry="$data/applications/glimmer-reach.desktop"
icons="$data/icons/hicolor"

if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry" "$icons/64x64/apps/glimmer-reach.png" "$icons/256x256/apps/glimmer-reach.png"
  echo "removed $entry"
  exit 0
fi

build="$(cd "${1:-$here/build-release}" 2>/dev/null && pwd || true)"
program="$build/bin/portal"
pictures="$build/src/resources/ld/home"
if [ -z "$build" ] || [ ! -x "$program" ] || [ ! -f "$pictures/icon_256.png" ]; then
  echo "no built launcher in ${1:-$here/build-release}: run bash scripts/run.sh first" >&2
  exit 1
fi

install -D -m 644 "$pictures/icon.png" "$icons/64x64/apps/glimmer-reach.png"
install -D -m 644 "$pictures/icon_256.png" "$icons/256x256/apps/glimmer-reach.png"
mkdir -p "$(dirname "$entry")"
# Exec takes the program as one argument: quoted when it holds a reserved character (then \ " ` $
# escaped inside the quotes), "%" doubled, and every backslash doubled as a desktop entry string.
argument="$program"
case "$program" in
  *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*)
    argument="\"$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g')\"" ;;
esac
exec_value="$(printf '%s' "$argument" | sed -e 's/%/%%/g' -e 's/\\/\\\\/g')"
tmp="$(mktemp "$entry.XXXXXX")"
cat >"$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Glimmer Reach
Comment=Install, update and start Glimmer Reach
Exec=$exec_value
Icon=glimmer-reach
StartupWMClass=Glimmer Reach
Terminal=false
Categories=Game;
ENTRY
chmod 644 "$tmp"
mv -f "$tmp" "$entry"
echo "installed $entry"
