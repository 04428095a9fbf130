#!/usr/bin/env bash
# lintian on the built package: no errors, and every warning it gives is one the README's
# packaging section lists with its reason.
#   lintian-check.sh PACKAGE_FOLDER README
set -euo pipefail
folder=$1
readme=$2
package=$(ls "$folder"/client_*.deb)

output=$(lintian --tag-display-limit 0 "$package" 2>&1 || true)
echo "${output:-lintian: no tags}"
if grep -q '^E: ' <<<"$output"; then
  echo "lintian reports errors" >&2
  exit 1
fi
unlisted=()
for tag in $(sed -n 's/^W: [^ ]* [^:]*: \([^ ]*\).*/\1/p' <<<"$output" | sort -u); do
  grep -q -- "\`$tag\`" "$readme" || unlisted+=("$tag")
done
if [ ${#unlisted[@]} -gt 0 ]; then
  echo "lintian warnings the README's packaging section does not explain: ${unlisted[*]}" >&2
  exit 1
fi
