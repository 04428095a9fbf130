# Sourced by scripts/wayland-desktop.sh: sway with its software renderer and the wlroots portal backend.

sway_answers() {
  local socket
  [ -S "$XDG_RUNTIME_DIR/wayland-1" ] || return 1
  socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  [ -n "$socket" ] && SWAYSOCK=$socket swaymsg -t get_outputs | grep -q HEADLESS-1
}

run_sway_parts() {
  export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    start_part sway sway -c "$dir/sway.conf"
  await_part sway 15 sway_answers
  export WAYLAND_DISPLAY=wayland-1
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n 1)
  export SWAYSOCK

  start_pipewire

  [ "$with_portal" != yes ] || start_wlroots_portal
}

# The screen-cast portal with its wlroots backend (xdpw.conf names the output): sway's and labwc's.
start_wlroots_portal() {
  start_part permission-store /usr/libexec/xdg-permission-store
  await_part permission-store 15 bus_name_owned org.freedesktop.impl.portal.PermissionStore
  LD_PRELOAD=$preload start_part portal-backend /usr/libexec/xdg-desktop-portal-wlr -c "$dir/xdpw.conf"
  await_part portal-backend 15 bus_name_owned org.freedesktop.impl.portal.desktop.wlr
  start_part portal /usr/libexec/xdg-desktop-portal
  await_part portal 15 bus_name_owned org.freedesktop.portal.Desktop
}

# sway's own configuration and the wlroots portal backend's (labwc's too), written by "up".
write_sway_configs() {
  # sway starts the background's painter itself and lets it go; through this its id is kept.
  cat >"$dir/swaybg.sh" <<EOF
#!/bin/sh
echo \$\$ >"$dir/pid/swaybg"
exec swaybg "\$@"
EOF
  chmod 0755 "$dir/swaybg.sh"
  cat >"$dir/sway.conf" <<EOF
swaybg_command $dir/swaybg.sh
xwayland disable
output HEADLESS-1 mode 1920x1080${refresh:+@${refresh}Hz} position 0 0 bg "#2e8b57" solid_color
default_border none
default_floating_border none
focus_follows_mouse no
seat seat0 hide_cursor 400
EOF
  cat >"$dir/xdpw.conf" <<'EOF'
[screencast]
chooser_type=none
output_name=HEADLESS-1
max_fps=30
EOF
}
