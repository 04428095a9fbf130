#!/usr/bin/env bash
# A headless Wayland desktop for tests and benchmarks: sway (software rendering), PipeWire,
# WirePlumber, the screen-cast portal and its wlroots backend, all in one private D-Bus session;
# or, with --gnome, GNOME's shell (mutter) with GNOME's portal backend in the same way; or, with
# --kde, KDE Plasma's KWin (its virtual backend) with Plasma's portal backend; or, with --labwc,
# labwc (software rendering, as Raspberry Pi OS's desktop) with the same wlroots portal backend
# as sway's, and the accessibility bus through which its windows are found.
#
#   wayland-desktop.sh up [--gnome | --kde | --labwc] [--without-portal] [--preload LIB] [--user NAME]
#                         [--refresh HZ] DIR
#       Stands the desktop up with DIR as its state folder (made if missing) and returns once every
#       part answers. --refresh gives the output that refresh rate, as a real screen has (not on
#       KWin); without it a headless wlroots output has none (sway's reports 0 where wlroots
#       leaves it unset) and GNOME's virtual monitor its default. Prints the environment a
#       client needs, one KEY=VALUE a line (also kept in DIR/env). Run as root, everything runs as NAME (default clientdesk, made if missing): sway,
#       gnome-shell and kwin_wayland will not run as root. --without-portal leaves out both portal
#       services; --preload is put in LD_PRELOAD of the portal backend alone.
#   wayland-desktop.sh run DIR -- COMMAND...    COMMAND as the desktop's user, in its environment only
#   wayland-desktop.sh stop PART DIR            ends one part: sway (or gnome-shell, kwin, labwc)
#                                               pipewire wireplumber permission-store portal-backend
#                                               portal
#   wayland-desktop.sh move DIR APP_ID X Y      on labwc, moves that program's windows to X,Y
#   wayland-desktop.sh down DIR                 ends everything, by process id
#
# Logs of every part are in DIR/log/. Every wait has a time limit; a part that fails ends the
# stand-up with its log's last lines.
set -euo pipefail

script=$(readlink -f "$0")
program=wayland-desktop

fail() {
  echo "$program: $*" >&2
  exit 1
}

now_ms() { date +%s%3N; }

# True while the process runs; a zombie counts as ended.
running() {
  local pid=$1 state
  kill -0 "$pid" 2>/dev/null || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ "$state" != Z ]
}

# await_end PID SECONDS: polls until the process has ended; false if it still runs by then.
await_end() {
  local pid=$1 deadline=$(($(now_ms) + $2 * 1000))
  while running "$pid"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}

# Ends a process by its id: TERM, then KILL after a grace time.
end_process() {
  local pid=$1
  running "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  await_end "$pid" 5 && return 0
  kill -KILL "$pid" 2>/dev/null || true
  await_end "$pid" 2 || true
}

# Each desktop's own parts: sway.sh, gnome.sh, kde.sh, labwc.sh beside this script (and beside its copy in
# a state folder).
for parts_file in "$(dirname "$script")"/wayland-desktop/*.sh; do
  . "$parts_file"
done

# ---- inside the session (as the desktop's user, under dbus-run-session) ----

session_log_tail() {
  tail -n 15 "$dir/log/$1.log" 2>/dev/null | sed "s/^/  $1: /"
}

session_fail() {
  echo "$*" >"$dir/failed.tmp"
  mv "$dir/failed.tmp" "$dir/failed"
  session_teardown
  exit 1
}

start_part() {
  local name=$1
  shift
  "$@" >"$dir/log/$name.log" 2>&1 &
  echo $! >"$dir/pid/$name"
  started+=("$name")
  echo "$(($(now_ms) - session_started_at)) ms: started $name" >&2
}

part_pid() { cat "$dir/pid/$1"; }

# Waits for a part's condition; a part that ended, or a condition never met, fails the stand-up.
# Each part's wait below is what an idle machine needs with room to spare; a loaded one (two
# cores, a second suite beside this one) takes several times that, so every deadline is this many
# times longer. They bound only a part that never comes.
patience=4

await_part() {
  local name=$1 seconds=$2
  shift 2
  local deadline=$(($(now_ms) + seconds * patience * 1000))
  until "$@" >/dev/null 2>&1; do
    if ! running "$(part_pid "$name")"; then
      session_fail "$name ended during start-up:
$(session_log_tail "$name")"
    fi
    if [ "$(now_ms)" -ge "$deadline" ]; then
      session_fail "$name was not ready within $((seconds * patience)) s:
$(session_log_tail "$name")"
    fi
    sleep 0.02
  done
  echo "$(($(now_ms) - session_started_at)) ms: $name is ready" >&2
}

session_teardown() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    end_process "$(part_pid "${started[i]}")"
  done
  started=()
  [ ! -e "$dir/pid/swaybg" ] || end_process "$(cat "$dir/pid/swaybg")"
}

bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

# WirePlumber is ready to link streams once its default-nodes metadata exists.
wireplumber_ready() {
  pw-cli ls Metadata | grep -q 'metadata.name = "default"'
}

run_session() {
  session_started_at=$(now_ms)
  started=()
  trap 'session_teardown; exit 0' TERM INT
  echo $$ >"$dir/pid/session"

  # The bus daemon is ended by dbus-run-session; its id lets "down" see it gone.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus |
    awk '/uint32/ {print $2}' >"$dir/pid/bus"

  local compositor
  case $desktop in
    gnome) compositor=gnome-shell; run_gnome_parts ;;
    kde) compositor=kwin; run_kde_parts ;;
    labwc) compositor=labwc; run_labwc_parts ;;
    *) compositor=sway; run_sway_parts ;;
  esac

  {
    echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
    echo "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
    [ "$desktop" != sway ] || echo "SWAYSOCK=$SWAYSOCK"
    echo "XDG_CURRENT_DESKTOP=$XDG_CURRENT_DESKTOP"
    [ "$desktop" != kde ] || echo "XDG_MENU_PREFIX=$XDG_MENU_PREFIX"
    echo "XDG_SESSION_TYPE=$XDG_SESSION_TYPE"
  } >"$dir/env.tmp"
  mv "$dir/env.tmp" "$dir/env"

  # Lives as long as the compositor; a TERM ends every part, last started first.
  wait "$(part_pid "$compositor")" || true
  session_teardown
}

start_pipewire() {
  start_part pipewire pipewire
  await_part pipewire 15 test -S "$XDG_RUNTIME_DIR/pipewire-0"
  start_part wireplumber wireplumber
  await_part wireplumber 15 wireplumber_ready
}

start_accessibility_bus() {
  start_part accessibility /usr/libexec/at-spi-bus-launcher
  await_part accessibility 15 bus_name_owned org.a11y.Bus
}

# ---- outside: stand-up, commands, tear-down ----

user_environment() {
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  echo "HOME=$home"
  echo "USER=$user"
  echo "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
  echo "LANG=C.UTF-8"
}

write_configs() {
  write_sway_configs
  [ "$desktop" != labwc ] || write_labwc_configs
  # No service folders: nothing is started on demand, so a part left out or stopped stays away.
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  sed -e 's|<type>session</type>|<type>system</type>|' \
    -e "s|<listen>.*</listen>|<listen>unix:path=$dir/runtime/system_bus_socket</listen>|" \
    "$dir/bus.conf" >"$dir/system-bus.conf"
}

command_up() {
  local started_at
  started_at=$(now_ms)
  if [ "$(id -u)" -eq 0 ]; then
    id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user" || fail "cannot create user $user"
  else
    user=$(id -un)
  fi
  local part parts
  case $desktop in
    gnome) parts=(gnome-shell /usr/libexec/xdg-desktop-portal-gnome /usr/libexec/dconf-service
      /usr/libexec/at-spi-bus-launcher gsettings) ;;
    kde) parts=(kwin_wayland "$(kde_portal_backend)" kbuildsycoca6 /usr/libexec/at-spi-bus-launcher) ;;
    labwc) parts=(labwc wlr-randr wtype /usr/libexec/at-spi-bus-launcher) ;;
    *) parts=(sway) ;;
  esac
  for part in "${parts[@]}"; do
    [ -n "$part" ] || fail "xdg-desktop-portal-kde is not installed (scripts/install-deps.sh --tests)"
    command -v "$part" >/dev/null || fail "$part is not installed (scripts/install-deps.sh --tests)"
  done
  [ -z "$preload" ] || [ -r "$preload" ] || fail "cannot read $preload"
  [ ! -e "$dir/pid/session" ] || fail "$dir holds a desktop already; end it with: $program down $dir"

  mkdir -p "$dir"
  rm -rf "$dir/runtime" "$dir/log" "$dir/pid" "$dir/env" "$dir/failed"
  mkdir -p "$dir/runtime" "$dir/log" "$dir/pid"
  chmod 0755 "$dir"
  chmod 0700 "$dir/runtime"
  write_configs
  # The desktop's user may not reach this checkout (a clone under /root): it runs copies.
  cp "$script" "$dir/wayland-desktop.sh"
  cp -r "$(dirname "$script")/wayland-desktop" "$dir/wayland-desktop"
  if [ -n "$preload" ]; then
    cp "$preload" "$dir/preload.so"
    preload=$dir/preload.so
  fi
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$dir" "$dir/runtime" "$dir/log" "$dir/pid"
  fi

  local environment as_user=()
  mapfile -t environment < <(user_environment)
  [ "$(id -u)" -ne 0 ] || as_user=(runuser -u "$user" --)
  setsid "${as_user[@]}" env -i "${environment[@]}" "XDG_RUNTIME_DIR=$dir/runtime" \
    dbus-run-session --config-file="$dir/bus.conf" -- \
    bash "$dir/wayland-desktop.sh" session "$dir" "$with_portal" "$preload" "$desktop" "$refresh" \
    >"$dir/log/session.log" 2>&1 </dev/null &
  echo $! >"$dir/pid/outer"

  local deadline=$(($(now_ms) + 60000 * patience))
  while [ ! -e "$dir/env" ]; do
    if [ -e "$dir/failed" ]; then
      local reason
      reason=$(cat "$dir/failed")
      command_down >/dev/null 2>&1 || true
      fail "the desktop did not come up: $reason"
    fi
    if ! running "$(cat "$dir/pid/outer")" || [ "$(now_ms)" -ge "$deadline" ]; then
      command_down >/dev/null 2>&1 || true
      fail "the desktop did not come up:
$(tail -n 15 "$dir/log/session.log" 2>/dev/null)"
    fi
    sleep 0.02
  done
  echo "$program: ready in $(($(now_ms) - started_at)) ms" >&2
  cat "$dir/env"
}

command_run() {
  [ -e "$dir/env" ] || fail "no desktop is up in $dir"
  local environment
  mapfile -t environment < <(user_environment; cat "$dir/env")
  exec_as_user=(env -i "${environment[@]}" "$@")
  if [ "$(id -u)" -eq 0 ]; then
    exec runuser -u "$(stat -c %U "$dir/runtime")" -- "${exec_as_user[@]}"
  fi
  exec "${exec_as_user[@]}"
}

command_stop() {
  local service=$1
  case $service in
    sway | gnome-shell | kwin | labwc | pipewire | wireplumber | permission-store | portal-backend | portal) ;;
    *) fail "no part named $service (sway gnome-shell kwin labwc pipewire wireplumber permission-store portal-backend portal)" ;;
  esac
  [ -e "$dir/pid/$service" ] || fail "$service is not running in $dir"
  end_process "$(cat "$dir/pid/$service")"
}

command_down() {
  [ -e "$dir/pid/outer" ] || return 0
  if [ -e "$dir/pid/session" ]; then
    end_process "$(cat "$dir/pid/session")"
  fi
  # dbus-run-session ends with its child, taking the bus with it.
  local outer
  outer=$(cat "$dir/pid/outer")
  await_end "$outer" 10 || end_process "$outer"
  local bus
  bus=$(cat "$dir/pid/bus" 2>/dev/null) || true
  [ -z "$bus" ] || await_end "$bus" 5 || end_process "$bus"
  # What is left of the session "up" began (the outer process leads it): a part that outlived
  # its bus, as gnome-shell, pipewire and the system bus can; by process id.
  local left
  for left in $(ps -eo pid=,sid= | awk -v session="$outer" '$2 == session { print $1 }'); do
    kill -KILL "$left" 2>/dev/null || true
  done
  rm -rf "$dir/pid" "$dir/env" "$dir/runtime" "$dir/wayland-desktop.sh" "$dir/wayland-desktop" "$dir/preload.so" \
    "$dir/labwc"
}

usage() {
  sed -n '2,25p' "$script" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
action=$1
shift
user=clientdesk
with_portal=yes
preload=
desktop=sway
refresh=
case $action in
  session)
    dir=$1 with_portal=$2 preload=$3 desktop=$4 refresh=$5
    run_session
    ;;
  up)
    while [ $# -gt 1 ]; do
      case $1 in
        --gnome) desktop=gnome ;;
        --kde) desktop=kde ;;
        --labwc) desktop=labwc ;;
        --without-portal) with_portal=no ;;
        --preload) preload=$(readlink -f "$2"); shift ;;
        --user) user=$2; shift ;;
        --refresh)
          [[ $2 =~ ^[1-9][0-9]*$ ]] || fail "--refresh wants a whole number of hertz, not '$2'"
          refresh=$2; shift ;;
        *) usage ;;
      esac
      shift
    done
    [ $# -eq 1 ] || usage
    dir=$(readlink -f "$1")
    command_up
    ;;
  run)
    [ $# -ge 3 ] && [ "$2" = -- ] || usage
    dir=$(readlink -f "$1")
    shift 2
    command_run "$@"
    ;;
  stop)
    [ $# -eq 2 ] || usage
    dir=$(readlink -f "$2")
    command_stop "$1"
    ;;
  move)
    [ $# -eq 4 ] || usage
    dir=$(readlink -f "$1")
    shift
    labwc_move "$@"
    ;;
  down)
    [ $# -eq 1 ] || usage
    dir=$(readlink -f "$1")
    command_down
    ;;
  *) usage ;;
esac
