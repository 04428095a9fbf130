#!/usr/bin/env bash
# The software centre's metadata: valid for appstreamcli (offline), launching the menu entry that
# is installed, and showing screenshots that exist in packaging/screenshots.
#   metainfo-check.sh METAINFO DESKTOP_FILE SCREENSHOT_FOLDER
set -euo pipefail
metainfo=$1
desktop=$2
screenshots=$3

appstreamcli validate --no-net "$metainfo"

launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
if [ "$launchable" != "$(basename "$desktop")" ]; then
  echo "the metadata launches '$launchable', the menu entry is $(basename "$desktop")" >&2
  exit 1
fi
grep -q '<content_rating type="oars-1.1"' "$metainfo" || { echo "no content rating" >&2; exit 1; }

images=$(sed -n 's:.*<image[^>]*>\(.*\)</image>.*:\1:p' "$metainfo")
[ -n "$images" ] || { echo "no screenshot" >&2; exit 1; }
for image in $images; do
  file=$screenshots/$(basename "$image")
  [ -s "$file" ] || { echo "screenshot $image has no file $file" >&2; exit 1; }
  # The size the metadata states is the picture's.
  size=$(file -b "$file" | sed -n 's/PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
  stated=$(grep -F "$image" "$metainfo" | sed -n 's/.*width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p')
  [ "$size" = "$stated" ] || { echo "$file is '$size', the metadata says '$stated'" >&2; exit 1; }
done
echo "metadata valid; screenshots: $(echo $images | xargs -n1 basename | tr '\n' ' ')"
