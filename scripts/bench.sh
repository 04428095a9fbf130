#!/usr/bin/env bash
# Runs the benchmark suite (bench/) and writes BENCHMARKS.md.
#
#   bash scripts/bench.sh [--with-peers] [--repetitions N] [--build-dir DIR]
#
# --with-peers   also installs ffmpeg and GStreamer from Debian, for the side-by-side capture and
#                viewing comparisons (without them those are reported as not run)
# --repetitions  repetitions of every benchmark (default 5); figures are medians with min and max
# --build-dir    where to build (default build-bench)
#
# Needs root (or sudo) for the packages, for the network namespace the program benchmark runs in
# and for the headless Wayland desktops. Takes about 14 minutes with 5 repetitions (2 of them on
# the desktops), 6 more with the viewing comparison of --with-peers; it is not part of the test
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."

with_peers=0
repetitions=5
build=build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --with-peers) with_peers=1 ;;
    --repetitions) repetitions=$2; shift ;;
    --build-dir) build=$2; shift ;;
    *) echo "bench.sh: unknown option $1 (see the top of scripts/bench.sh)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh --tests # says so and stops when it can neither be root nor use sudo
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
extra=()
command -v python3 >/dev/null || extra+=(python3)
if [ "$with_peers" -eq 1 ]; then
  command -v ffmpeg >/dev/null || extra+=(ffmpeg)
  command -v gst-launch-1.0 >/dev/null || extra+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
  # for bench/view/viewing-peers.sh
  command -v cjpeg >/dev/null || extra+=(libjpeg-turbo-progs)
  gst-inspect-1.0 ximagesink >/dev/null 2>&1 || extra+=(gstreamer1.0-x)
  command -v xdpyinfo >/dev/null || extra+=(x11-utils)
fi
if [ ${#extra[@]} -gt 0 ]; then
  echo "bench.sh: installing ${extra[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${extra[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target benchmarks

results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"
# failed NAME STATUS: a program that ended badly is named in the report; the others still run.
failed() {
  echo "bench.sh: $1 ended with status $2" >&2
  echo "bench_$1 ended with status $2; its figures are missing or partial" >>"$results/failed.txt"
}
run() {
  local name=$1; shift
  echo "bench.sh: $name" >&2
  "$@" --benchmark_repetitions="$repetitions" --benchmark_out="$results/$name.json" --benchmark_out_format=json ||
    failed "$name" $?
}
run capture "$build/bench/capture/bench_capture"
run transmit "$build/bench/transmit/bench_transmit"
run view "$build/bench/view/bench_view"
run receive "$build/bench/receive/bench_receive"
run hostile "$build/bench/hostile/bench_hostile"
# The program binds the fixed ports 4000 and 5000: it runs in a network namespace of its own.
run program "${sudo_cmd[@]}" "$build/bench/program/bench_program"
run window_latency "${sudo_cmd[@]}" "$build/bench/program/bench_window_latency"

# The Wayland desktops, each stood up headless for its benchmark alone: sway for the capture from
# the portal's stream (beside GStreamer's pipewiresrc), GNOME for the way to its Screen Share
# dialog and back. They run as the desktop's user, so they run copies of the programs where that
# user can read them. A desktop that cannot be stood up is named in the report with the reason.
desktops=$(mktemp -d /tmp/client-bench-desktops.XXXXXX)
chmod 0755 "$desktops"
mkdir -m 0755 "$desktops/programs"
cp "$build/bench/wayland/bench_wayland" "$build/bench/wayland/bench_screen_animator" \
  "$build/bench/wayland/bench_gnome_share" "$build/bench/wayland/bench_sharing_cost" \
  "$build/tests/wayland/desktop/stamped-animator" "$build/tests/wayland/desktop/portal-probe" \
  "$build/tests/wayland/desktop/libxdpw-shm-fallback.so" tests/wayland/desktop/answer-gnome-share-dialog.py \
  tests/wayland/desktop/atspi_search.py \
  "$desktops/programs/"
chmod -R a+rX "$desktops/programs"
desktop() { "${sudo_cmd[@]}" bash scripts/wayland-desktop.sh "$@"; }
# desktop_bench NAME STATE PROGRAM ARGUMENT...: a benchmark inside the desktop up in STATE.
desktop_bench() {
  local name=$1 state=$2
  shift 2
  local out="$state/out"
  "${sudo_cmd[@]}" install -d -m 0755 -o "$(stat -c %U "$state/runtime")" "$out"
  echo "bench.sh: $name" >&2
  local status=0
  desktop run "$state" -- "$@" --benchmark_repetitions="$repetitions" --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json || status=$?
  cp "$out/$name.json" "$results/" 2>/dev/null || true
  [ "$status" -eq 0 ] || failed "$name" "$status"
}
# not_measured NAME REASON: why the report has no figures of that desktop.
not_measured() { echo "$2" >"$results/not-measured-$1.txt"; }

if up=$(desktop up --preload "$desktops/programs/libxdpw-shm-fallback.so" "$desktops/sway" 2>&1); then
  # Keeps the screen changing, so the stream keeps delivering; it ends with the compositor.
  desktop run "$desktops/sway" -- env QT_QPA_PLATFORM=wayland "$desktops/programs/bench_screen_animator" \
    >/dev/null 2>&1 &
  sleep 1
  desktop_bench wayland "$desktops/sway" "$desktops/programs/bench_wayland" "$desktops/programs/portal-probe"
  desktop down "$desktops/sway"
  wait
else
  not_measured wayland "the headless sway desktop did not come up: $(echo "$up" | tail -n 3 | tr '\n' ' ')"
fi
if up=$(desktop up --gnome "$desktops/gnome" 2>&1); then
  desktop_bench gnome "$desktops/gnome" "$desktops/programs/bench_gnome_share" \
    "$desktops/programs/answer-gnome-share-dialog.py"
  desktop down "$desktops/gnome"
else
  not_measured gnome "the headless GNOME desktop did not come up: $(echo "$up" | tail -n 3 | tr '\n' ' ')"
fi
# What sharing a 60 fps screen costs each desktop: a desktop of its own, stamped-animator
# redrawing its whole screen (it ends with the compositor). sway twice: its output with a 60 Hz
# refresh rate, as a user's screen has, and with none (Debian 13's wlroots portal then copies every
# frame). GNOME's one share dialog of the run is answered by the script.
# sharing_cost NAME DESKTOP_OPTION... : NAME is sway_norefresh, sway_60hz or gnome.
sharing_cost() {
  local name=$1 state="$desktops/sharing-$1"
  shift
  local options=("$@") arguments=(--output "${name#*_}")
  if [ "$name" = gnome ]; then
    arguments=("$desktops/programs/answer-gnome-share-dialog.py")
  else
    options+=(--preload "$desktops/programs/libxdpw-shm-fallback.so")
  fi
  if up=$(desktop up "${options[@]}" "$state" 2>&1); then
    desktop run "$state" -- "$desktops/programs/stamped-animator" >/dev/null 2>&1 &
    sleep 2
    # GNOME starts in its overview, where the window is a small picture: out of it.
    [ "$name" != gnome ] || desktop run "$state" -- gdbus call --session --dest org.gnome.Shell \
      --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive \
      "<false>" >/dev/null
    desktop_bench "sharing_$name" "$state" "$desktops/programs/bench_sharing_cost" "${arguments[@]}"
    desktop down "$state"
    wait
  else
    not_measured "sharing-$name" "the headless ${name%%_*} desktop did not come up: $(echo "$up" | tail -n 3 | tr '\n' ' ')"
  fi
}
sharing_cost sway_norefresh
sharing_cost sway_60hz --refresh 60
sharing_cost gnome --gnome --refresh 60
"${sudo_cmd[@]}" rm -rf "$desktops"

if [ "$with_peers" -eq 1 ]; then
  echo "bench.sh: viewing beside the peers" >&2
  "${sudo_cmd[@]}" bash bench/view/viewing-peers.sh "$build" 3 >"$results/viewing-peers.txt" ||
    echo "bench/view/viewing-peers.sh ended with status $?; its figures are missing or partial" >>"$results/failed.txt"
fi

# x86's /proc/cpuinfo names the processor; ARM's has only implementer and part numbers, which
# lscpu names; uname's machine when neither does.
processor_name() {
  local name
  name=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
  [ -n "$name" ] || name=$(LC_ALL=C lscpu 2>/dev/null | awk -F': *' '
    /^Vendor ID:/ && !vendor { vendor = $2 } /^Model name:/ && !model { model = $2 }
    END { if (model != "" && model != "-") print (vendor != "" ? vendor " " : "") model }')
  [ -n "$name" ] || name=$(uname -m)
  echo "$name"
}

{
  echo "| | |"
  echo "|---|---|"
  echo "| date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo "| commit | $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with local changes)') |"
  echo "| CPU | $(processor_name), $(nproc) cores (shared with other work) |"
  echo "| memory | $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) |"
  echo "| kernel | $(uname -sr) |"
  echo "| compiler | $(c++ --version | head -1) |"
  for p in cmake qt6-base-dev libjpeg-dev libjpeg62-turbo-dev libxcb1 xvfb libbenchmark-dev ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-good; do
    echo "| $p | $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo 'not installed') |"
  done
  echo "| repetitions | $repetitions |"
} > "$results/machine.md"

python3 bench/report.py "$results" "$results/machine.md" > BENCHMARKS.md
echo "bench.sh: wrote BENCHMARKS.md (raw results in $results)" >&2
