#!/usr/bin/env bash
# Prints the launcher's log in plain text. Each line of the log is scrambled on disk (every byte
# but the line end XORed with 0xF5); this undoes it.
#
#   bash scripts/read-log.sh            the newest log of this user
#   bash scripts/read-log.sh FILE...    the given log files
#   bash scripts/read-log.sh --list     the log files of this user, oldest first
set -euo pipefail

# Where the launcher keeps its logs: <data>/RaDodevuru/<game id>/C<app id>/log/<day>/*.log.
logs_root="${XDG_DATA_HOME:-$HOME/.local/share}/RaDodevuru"

all_logs() {
  [ -d "$logs_root" ] || return 0
  find "$logs_root" -path '*/log/*' -name '*.log' -type f -printf '%T@ %p\n' | sort -n | cut -d' ' -f2-
}

decode() {
  perl -pe 'chomp; $_ = ($_ ^ ("\xF5" x length($_))) . "\n"' -- "$@"
}

if [ "${1:-}" = "--list" ]; then
  all_logs
  exit 0
fi
if [ $# -gt 0 ]; then
  decode "$@"
  exit 0
fi
newest="$(all_logs | tail -n 1)"
if [ -z "$newest" ]; then
  echo "no launcher log under $logs_root" >&2
  exit 1
fi
echo "== $newest" >&2
decode "$newest"
