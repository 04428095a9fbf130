#!/usr/bin/env bash
# Installs the Debian packages that are missing, and does nothing when they are all installed.
# Needs root (or sudo).
#   scripts/install-deps.sh          what building and running client and client-server need,
#                                    on X11 and on Wayland
#   scripts/install-deps.sh --tests  that, and what the tests, the fuzzers, the benchmarks and
#                                    the packaging checks need
#   scripts/install-deps.sh --wire-tests
#                                    that, and what configuring the tests and building the wire's
#                                    own (scripts/test.sh --wire) needs
#   scripts/install-deps.sh --fresh-root
#                                    only what scripts/test-in-fresh-root.sh needs outside the
#                                    root it makes, also one of another architecture
set -euo pipefail

build_packages=(
  # build
  build-essential cmake pkg-config
  # the programs: Qt, libjpeg, Highway (the viewer's vector loops), X11 capture through xcb
  qt6-base-dev libjpeg-dev libhwy-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  # on Wayland: a native window, and the screen through the desktop's portal and PipeWire
  qt6-wayland libpipewire-0.3-dev
)
case "${1:-}" in
  "") packages=("${build_packages[@]}") ;;
  --fresh-root) packages=(debootstrap slirp4netns qemu-user-static binfmt-support) ;;
  --wire-tests)
    # GoogleTest, and what the test folders' configuration asks for even where they are not built
    packages=("${build_packages[@]}" libgtest-dev libgmock-dev librapidcheck-dev desktop-file-utils
      libsystemd-dev libwayland-dev wayland-protocols)
    ;;
  --tests)
    packages=("${build_packages[@]}"
      # tests, benchmarks, fuzzing
      libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev clang libclang-rt-dev
      # llvm-symbolizer, for the sanitizers' reports with names (Debian 13's clang does not bring it)
      llvm
      # display tests and the end-to-end runs
      xvfb xauth x11-xserver-utils xdotool twm iproute2 nftables desktop-file-utils
      # Xorg with its dummy driver: RandR layouts of several outputs, which Xvfb cannot make
      xserver-xorg-core xserver-xorg-video-dummy
      # the headless Wayland desktop of the end-to-end tests
      sway swaybg xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber grim
      dbus dbus-user-session wtype libwayland-dev wayland-protocols libsystemd-dev procps
      # the headless GNOME desktop of its end-to-end test, its dialog answered through AT-SPI
      gnome-shell mutter xdg-desktop-portal-gnome gsettings-desktop-schemas dconf-service libglib2.0-bin
      at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi python3-dbus
      # GStreamer taking the same portal stream, beside the Wayland capture benchmark
      gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      # this processor's qemu-user, which the emulation check's test runs its probe through
      qemu-user
      # packaging, and its checks: lintian, the metadata, the manual pages, the clean-root install
      dpkg-dev file lintian appstream man-db debootstrap
    )
    # KDE Plasma 6 for its end-to-end test, on the releases that have it (Debian 12's KWin 5
    # crashes on machines without a GPU); the share dialog's QML comes with plasma-workspace.
    if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != bookworm ]; then
      packages+=(kwin-wayland xdg-desktop-portal-kde plasma-workspace libkf6service-bin libegl-mesa0 libgl1-mesa-dri)
    fi
    # labwc for the Wayland end-to-end tests, on the releases that have it (Debian 12 has none);
    # wlr-randr sets its headless output's mode.
    if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != bookworm ]; then
      packages+=(labwc wlr-randr)
    fi
    ;;
  *) echo "usage: scripts/install-deps.sh [--tests | --wire-tests | --fresh-root]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo resets the environment, so the frontend setting travels on the command line.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: installing them needs root, and sudo is not installed; run this script as root" >&2
    exit 1
  fi
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
echo "install-deps: installing ${missing[*]}" >&2
# A download the archive fails now and then is asked for again, not the end of the run. Two runs
# at once (a second copy of the suite) take turns here instead of failing on apt's lock, and apt
# waits for another program's use of it.
in_turn=(flock /tmp/client-install-deps.lock)
apt=(apt-get -o Acquire::Retries=5 -o DPkg::Lock::Timeout=600)
"${as_root[@]}" "${in_turn[@]}" "${apt[@]}" update -q
"${as_root[@]}" "${in_turn[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
