#!/usr/bin/env bash
# Runs the whole test suite (scripts/test.sh) as a new user of a Debian release would: in a fresh
# minbase root of that release, on a clone of this repository's checked-out commit, as root.
#
#   scripts/test-in-fresh-root.sh [--arch arm64|armhf|s390x] [--wire] bookworm|trixie
#
# --arch  a root of that architecture, its programs run by qemu-user (qemu-user-static through
#         binfmt_misc, which is mounted and enabled for it where it is not): the normal build and
#         suite (scripts/test.sh --normal), as the sanitizers cannot run under the emulator
# --wire  only the wire's tests (scripts/test.sh --wire): for the 32-bit and big-endian machines
#
# The root is bootstrapped from the mirror this machine's apt uses; the pristine copy is kept as
# /var/tmp/client-fresh-root/RELEASE-minbase.tar (RELEASE-ARCH-minbase.tar) and unpacked afresh
# every run. The suite runs in namespaces of its own: mounts (proc, sys, dev, dev/pts, a tmpfs
# /run), processes, System V IPC and the network, so its loopback tests cannot meet this
# machine's ports; slirp4netns gives that network a way out to the archive, for apt and the
# package's clean-root test. Everything it started ends, and its mounts go, however the run ends.
# A failed run keeps the root for a look and says where it is. Needs root; installs debootstrap,
# slirp4netns and qemu-user-static where missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
program=test-in-fresh-root
cache=/var/tmp/client-fresh-root

fail() {
  echo "$program: $*" >&2
  exit 1
}
usage="usage: scripts/test-in-fresh-root.sh [--arch arm64|armhf|s390x] [--wire] bookworm|trixie"

arch=
wire=no
suite=(bash scripts/test.sh)
while [ $# -gt 1 ]; do
  case $1 in
    --arch) [ $# -gt 2 ] || fail "$usage"; arch=$2; shift ;;
    --wire) wire=yes ;;
    *) fail "$usage" ;;
  esac
  shift
done
[ $# -eq 1 ] || fail "$usage"
# Under qemu-user the sanitizers' runtimes cannot map their shadow memory: another
# architecture's root runs the normal build and suite alone.
if [ "$wire" = yes ]; then
  suite+=(--wire)
elif [ -n "$arch" ]; then
  suite+=(--normal)
fi
release=$1
case $release in
  bookworm | trixie) ;;
  *) fail "no release named $release (bookworm, trixie)" ;;
esac
# qemu-user's name for each architecture
case $arch in
  "") ;;
  arm64) emulator=qemu-aarch64 ;;
  armhf) emulator=qemu-arm ;;
  s390x) emulator=qemu-s390x ;;
  *) fail "no architecture named $arch here (arm64, armhf, s390x)" ;;
esac
[ "$(id -u)" -eq 0 ] || fail "needs root: debootstrap, chroot and namespaces"
started=$SECONDS

bash "$repo/scripts/install-deps.sh" --fresh-root
. "$repo/scripts/debian-root.sh"
name=$release${arch:+-$arch}
if [ -n "$arch" ]; then
  registered=/proc/sys/fs/binfmt_misc/$emulator
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  grep -qx enabled "$registered" 2>/dev/null || update-binfmts --enable "$emulator"
  grep -qx enabled "$registered" 2>/dev/null || fail "binfmt_misc has no $emulator enabled ($registered)"
  # F: the emulator is opened as it is registered, so it runs programs inside the root too.
  grep -q '^flags:.*F' "$registered" || fail "$emulator is registered without the F flag: it cannot run inside a root"
fi

commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "$program: the worktree has uncommitted changes; the root gets commit $commit without them" >&2
fi

pristine=$(debian_pristine_root "$release" "$cache" "$arch")
root=$(mktemp -d "$cache/$name-root.XXXXXX")
inner=
network=
keep_root=no
cleanup() {
  local pid
  # unshare ignores TERM while it waits for its child; killed, it takes everything inside the
  # namespaces with it (--kill-child), and with the last process the mounts go.
  [ -z "$inner" ] || kill -KILL "$inner" 2>/dev/null || true
  [ -z "$network" ] || kill -TERM "$network" 2>/dev/null || true
  for pid in $inner $network; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "$keep_root" = yes ]; then
    echo "$program: the root is kept for a look: $root (remove it with rm -rf --one-file-system)" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tar -C "$root" -xf "$pristine"
# After the unpacking, which gives it the mode it had in the tar (0700 in tars made before the
# root's mode was set): apt downloads as a user of its own, and the desktop's user runs there.
chmod 755 "$root"
debian_point_apt_at "$release" "$root"
git clone --quiet --no-hardlinks "$repo" "$root/root/client"
git -C "$root/root/client" checkout --quiet --detach "$commit"
echo "$program: a fresh $name root with commit $commit in $((SECONDS - started)) s" >&2

# Inside: loopback up, the way out awaited, the mounts made, then the suite in the root.
unshare --mount --propagation private --pid --fork --kill-child=SIGKILL --ipc --net bash -c '
  set -euo pipefail
  root=$1
  ip link set lo up
  for ((i = 0; i < 200; i++)); do
    ip -4 address show tap0 2>/dev/null | grep -q inet && break
    sleep 0.05
  done
  ip -4 address show tap0 2>/dev/null | grep -q inet || { echo "no way out of the network namespace (tap0)" >&2; exit 1; }
  # The root a mount of its own, as a real one is: the suite makes mounts below it, and
  # namespaces of its own that take its mounts as slaves.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c "cd /root/client && \"\$@\"" suite "${@:2}"
' inner "$root" "${suite[@]}" &
inner=$!
# slirp4netns joins the network namespace the process has as it starts: the machine's own, if
# unshare has not made its new one yet, and then the inside never gets its tap0.
own_network=$(readlink /proc/self/ns/net)
for ((i = 0; i < 200; i++)); do
  [ "$(readlink "/proc/$inner/ns/net" 2>/dev/null || echo "$own_network")" = "$own_network" ] || break
  sleep 0.05
done
slirp4netns --configure --mtu=65520 --disable-host-loopback "$inner" tap0 >"$root/slirp4netns.log" 2>&1 &
network=$!

status=0
wait "$inner" || status=$?
inner=
took=$((SECONDS - started))
if [ "$status" -eq 0 ]; then
  echo "$program: $name: ${suite[*]:1} passed; $took s in all ($((took / 60)) min $((took % 60)) s)" >&2
else
  keep_root=yes
  echo "$program: $name: ${suite[*]:1} failed (status $status); $took s in all" >&2
fi
exit "$status"
