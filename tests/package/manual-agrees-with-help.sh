#!/usr/bin/env bash
# The options a program's --help lists and those its manual page lists are the same.
#   manual-agrees-with-help.sh PROGRAM MANUAL
set -euo pipefail
program=$1
manual=$2

# Option names in the first column of indented lines: "  -h, --help   show ..." gives -h --help.
options_of() {
  awk -v indent="$1" 'substr($0, 1, length(indent) + 1) == indent "-" {
      line = substr($0, length(indent) + 1); sub(/   .*/, "", line)
      n = split(line, words, /[ ,]+/)
      for (i = 1; i <= n; i++) if (words[i] ~ /^--?[a-z][a-z-]*$/) print words[i]
    }' | sort -u
}

from_help=$("$program" --help | options_of "  ")
# Rendered wide, so no entry wraps; the manual's option entries are indented by seven columns.
from_manual=$(MANWIDTH=200 MAN_KEEP_FORMATTING= man -l "$manual" 2>/dev/null | col -b | options_of "       ")

if [ -z "$from_help" ]; then
  echo "$program --help lists no options" >&2
  exit 1
fi
if [ "$from_help" != "$from_manual" ]; then
  echo "the options of '$program --help' and of $manual differ (< help, > manual):" >&2
  diff <(echo "$from_help") <(echo "$from_manual") >&2 || true
  exit 1
fi
echo "the same options in both: $(echo $from_help)"
