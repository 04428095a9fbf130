# Sourced by scripts/wayland-desktop.sh: labwc (headless, software rendering) with the wlroots
# portal backend, as on Raspberry Pi OS's desktop.

# labwc has no way to say where a window is. The tests find windows through the accessibility bus
# (sizes from the programs themselves), and every window is centred on the output, so the
# position follows from the size; a move goes through a binding written for it (labwc_move).
labwc_answers() {
  [ -S "$XDG_RUNTIME_DIR/wayland-0" ] && WAYLAND_DISPLAY=wayland-0 wlr-randr | grep -q '^HEADLESS-1 '
}

# The headless backend's output starts at 1280x720; labwc itself sets no modes.
labwc_output_set() {
  WAYLAND_DISPLAY=wayland-0 wlr-randr | grep -q '1920x1080 px.*current'
}

# How often labwc has read its configuration (-V logs each reading).
labwc_readings() {
  grep -c 'read config file' "$dir/log/labwc.log" || true
}

run_labwc_parts() {
  # Its session file names both: xdg-desktop-portal's labwc-portals.conf then picks the wlroots
  # backend.
  export XDG_CURRENT_DESKTOP=labwc:wlroots XDG_SESSION_TYPE=wayland
  # The windows' sizes are read from their programs through the accessibility bus.
  start_accessibility_bus
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    start_part labwc labwc -V -C "$dir/labwc"
  await_part labwc 15 labwc_answers
  export WAYLAND_DISPLAY=wayland-0
  WAYLAND_DISPLAY=wayland-0 wlr-randr --output HEADLESS-1 --custom-mode "1920x1080${refresh:+@${refresh}Hz}" \
    >"$dir/log/wlr-randr.log" 2>&1 || session_fail "wlr-randr failed:
$(session_log_tail wlr-randr)"
  await_part labwc 15 labwc_output_set

  start_pipewire
  [ "$with_portal" != yes ] || start_wlroots_portal
}

# labwc's configuration, with a binding of Super+F12 to move the windows of app_id $1 to $2,$3
# when given. No title bars or borders (as sway's "default_border none"); labwc paints no
# background, so the screen is black behind the windows.
write_labwc_configs() {
  local move=
  if [ $# -eq 3 ]; then
    move="
  <keyboard>
    <keybind key=\"W-F12\">
      <action name=\"ForEach\">
        <query identifier=\"$1\"/>
        <then><action name=\"MoveTo\" x=\"$2\" y=\"$3\"/></then>
      </action>
    </keybind>
  </keyboard>"
  fi
  mkdir -p "$dir/labwc"
  cat >"$dir/labwc/rc.xml.tmp" <<EOF_XML
<?xml version="1.0"?>
<labwc_config>
  <core><decoration>server</decoration></core>
  <placement><policy>center</policy></placement>
  <windowRules>
    <windowRule identifier="*" serverDecoration="no"/>
  </windowRules>$move
</labwc_config>
EOF_XML
  mv "$dir/labwc/rc.xml.tmp" "$dir/labwc/rc.xml"
  # Nothing of the system's own autostart.
  : >"$dir/labwc/autostart"
}

# labwc_move APP_ID X Y: moves that program's windows to output pixel X,Y: the binding is written,
# read anew (SIGHUP), then pressed through a virtual keyboard.
labwc_move() {
  local before deadline
  [ -e "$dir/pid/labwc" ] || fail "no labwc is running in $dir"
  before=$(labwc_readings)
  write_labwc_configs "$@"
  kill -HUP "$(cat "$dir/pid/labwc")"
  deadline=$(($(now_ms) + 10000 * patience))
  until [ "$(labwc_readings)" -gt "$before" ]; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "labwc did not read its configuration again"
    sleep 0.02
  done
  bash "$script" run "$dir" -- wtype -M logo -k F12 -m logo
}
