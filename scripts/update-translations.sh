#!/usr/bin/env bash
# Brings src/lang/lanague_en.ts (with --all: every src/lang/lanague_<code>.ts) up to date with the tr() texts of the sources listed in
# src/lang/sources.txt: new texts are added as unfinished, texts gone from the code are kept as
# vanished (and left out of the built .qm). Then fill in the English translation of every new
# text in src/lang/lanague_en.ts; the other languages show the Chinese source text until
# translated. The build turns the .ts files into .qm files by itself.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

sources=()
while IFS= read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | tr -d '[:space:]')"
  [ -n "$line" ] && sources+=("$line")
done <src/lang/sources.txt

# English only by default: the other languages hold no translations yet and fall back to the
# source texts; "--all" brings every language file up to date (for a translator).
targets=(src/lang/lanague_en.ts)
[ "${1:-}" = "--all" ] && targets=(src/lang/lanague_*.ts)
lupdate -silent -locations none -no-ui-lines "${sources[@]}" -ts "${targets[@]}"
echo "Updated: ${targets[*]}"
