# Sourced by scripts/wayland-desktop.sh: GNOME's shell (mutter, headless) with GNOME's portal backend.

gnome_shell_ready() {
  bus_name_owned org.gnome.Mutter.ScreenCast && bus_name_owned org.gnome.Shell.Screenshot &&
    grep -q "GNOME Shell started" "$dir/log/gnome-shell.log"
}

run_gnome_parts() {
  # gnome-shell takes its login-manager path where /run/systemd/seats exists, and dies without
  # a system bus to ask: it gets one of its own, which knows nobody.
  start_part system-bus dbus-daemon --nofork --config-file="$dir/system-bus.conf"
  await_part system-bus 15 test -S "$XDG_RUNTIME_DIR/system_bus_socket"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus_socket
  # Settings live in dconf, whose service this session's bus does not start on demand.
  start_part dconf /usr/libexec/dconf-service
  await_part dconf 15 bus_name_owned ca.desrt.dconf
  gsettings set org.gnome.desktop.interface enable-animations false
  # The dialogs' widgets are read by the tests through the accessibility bus.
  start_accessibility_bus

  start_pipewire

  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  start_part gnome-shell gnome-shell --headless --wayland --no-x11 --wayland-display=wayland-1 \
    --virtual-monitor "1920x1080${refresh:+@$refresh}"
  await_part gnome-shell 30 gnome_shell_ready
  export WAYLAND_DISPLAY=wayland-1

  if [ "$with_portal" = yes ]; then
    start_part permission-store /usr/libexec/xdg-permission-store
    await_part permission-store 15 bus_name_owned org.freedesktop.impl.portal.PermissionStore
    LD_PRELOAD=$preload start_part portal-backend /usr/libexec/xdg-desktop-portal-gnome
    await_part portal-backend 15 bus_name_owned org.freedesktop.impl.portal.desktop.gnome
    start_part portal /usr/libexec/xdg-desktop-portal
    await_part portal 15 bus_name_owned org.freedesktop.portal.Desktop
  fi
}
