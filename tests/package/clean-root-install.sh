#!/usr/bin/env bash
# Installs the package into a clean root of the Debian release this machine runs (debootstrap's
# minbase) with apt, so that its declared dependencies are all it gets, then runs both programs
# there:
#   client-server --help, and client under xvfb-run for two seconds.
# The pristine root is kept as a tarball in CACHE_FOLDER; every run unpacks a fresh copy.
#   clean-root-install.sh PACKAGE.deb CACHE_FOLDER
# Exit status 77 (skipped) when not root.
set -euo pipefail

package=$(realpath "$1")
cache=$2
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root for debootstrap, chroot and the mounts of /proc and /dev"
  exit 77
fi
for tool in debootstrap chroot mount tar; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# The release this machine runs, bootstrapped from the mirror its apt uses.
. "$(dirname "$0")/../../scripts/debian-root.sh"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "/etc/os-release names no VERSION_CODENAME: which release to bootstrap?" >&2; exit 1; }
pristine=$(debian_pristine_root "$release" "$cache")

root=$(mktemp -d "$cache/root.XXXXXX")
chmod 755 "$root" # apt downloads as its own user
mounted=()
cleanup() {
  local point
  for point in "${mounted[@]}"; do
    umount -l "$point" 2>/dev/null || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$pristine"
for point in proc dev; do
  case $point in
    proc) mount -t proc proc "$root/proc" ;;
    dev) mount --bind /dev "$root/dev" ;;
  esac
  mounted=("$root/$point" "${mounted[@]}")
done

# The same suites of the same mirror as this machine, and its resolver, for apt inside.
debian_point_apt_at "$release" "$root"
cp "$package" "$root/tmp/"

inside() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

echo "installing $(basename "$package") and its dependencies ..."
inside apt-get update -q >/dev/null
inside apt-get install -y -q --no-install-recommends "/tmp/$(basename "$package")" >"$cache/apt-install.log" 2>&1 || {
  tail -n 30 "$cache/apt-install.log" >&2
  echo "apt-get install of the package failed" >&2
  exit 1
}

# Before anything is added for the test: every library both programs link is there.
for program in client client-server; do
  missing=$(inside ldd "/usr/bin/$program" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    echo "/usr/bin/$program lacks libraries the package does not depend on:" >&2
    echo "$missing" >&2
    exit 1
  fi
done

inside client-server --help >"$cache/help.txt"
grep -q -- '--view' "$cache/help.txt" || { echo "client-server --help printed no options:" >&2; cat "$cache/help.txt" >&2; exit 1; }
echo "client-server --help: ok"

# Only for this test: an X server to start the window on.
inside apt-get install -y -q --no-install-recommends xvfb xauth >>"$cache/apt-install.log" 2>&1 || {
  tail -n 30 "$cache/apt-install.log" >&2
  echo "apt-get install xvfb xauth failed" >&2
  exit 1
}
# The window must still be up after two seconds; then it is ended by its own process id.
inside xvfb-run -a sh -c 'client 2>/tmp/client-stderr.txt & pid=$!
  sleep 2
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; exit 0; fi
  wait "$pid"; echo "client ended within two seconds, status $?" >&2; exit 1' || {
  cat "$root/tmp/client-stderr.txt" >&2
  exit 1
}
if grep -qi 'could not\|cannot\|failed' "$root/tmp/client-stderr.txt"; then
  echo "client complained at start-up:" >&2
  cat "$root/tmp/client-stderr.txt" >&2
  exit 1
fi
echo "client under xvfb-run for two seconds: ok"
echo "clean-root install test took $(($(date +%s) - started)) s"
