#!/usr/bin/env bash
# Brings every src/lang/lanague_<code>.ts up to date with the tr() texts of the sources listed in
# src/lang/sources.txt: new texts are added as unfinished, texts gone from the code are kept as
# vanished (and left out of the built .qm). Then translate every new text in each language
# (tst_translations lists what is missing); lanague_zh-hans.ts needs only the texts that are not
# written in Chinese in the code. The build turns the .ts files into .qm files by itself.
# "--all" is accepted for older habits: every language is always updated.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

case "${1:-}" in
"" | --all) ;;
*)
  echo "usage: $0 [--all]" >&2
  exit 2
  ;;
esac

sources=()
while IFS= read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | tr -d '[:space:]')"
  [ -n "$line" ] && sources+=("$line")
done <src/lang/sources.txt

targets=(src/lang/lanague_*.ts)
# -I src: the sources include their headers from there, so lupdate knows every class it reads.
lupdate -silent -locations none -no-ui-lines -I src "${sources[@]}" -ts "${targets[@]}"
echo "Updated: ${targets[*]}"
