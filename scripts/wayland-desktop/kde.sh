# Sourced by scripts/wayland-desktop.sh: KDE Plasma's KWin (its virtual backend) with Plasma's portal backend.

# Plasma's portal backend lies in a folder of the architecture: where its D-Bus service says.
kde_portal_backend() {
  sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service 2>/dev/null
}

kwin_ready() {
  [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && bus_name_owned org.kde.KWin
}

run_kde_parts() {
  # Without Plasma's names and a fresh service cache the cache lists no portal backend, KWin
  # grants it no screen-cast protocol, and every session is refused.
  export XDG_CURRENT_DESKTOP=KDE XDG_MENU_PREFIX=plasma- XDG_SESSION_TYPE=wayland
  kbuildsycoca6 --noincremental >"$dir/log/kbuildsycoca6.log" 2>&1 ||
    session_fail "kbuildsycoca6 failed:
$(session_log_tail kbuildsycoca6)"
  start_accessibility_bus
  # KWin's screen casting meets PipeWire once, as it starts.
  start_pipewire
  start_part kwin kwin_wayland --virtual --width 1920 --height 1080 --no-lockscreen \
    --no-global-shortcuts --socket wayland-1
  await_part kwin 30 kwin_ready
  export WAYLAND_DISPLAY=wayland-1

  if [ "$with_portal" = yes ]; then
    start_part permission-store /usr/libexec/xdg-permission-store
    await_part permission-store 15 bus_name_owned org.freedesktop.impl.portal.PermissionStore
    # Its share dialog is answered through the accessibility bus.
    LD_PRELOAD=$preload QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
      start_part portal-backend "$(kde_portal_backend)"
    await_part portal-backend 15 bus_name_owned org.freedesktop.impl.portal.desktop.kde
    start_part portal /usr/libexec/xdg-desktop-portal
    await_part portal 15 bus_name_owned org.freedesktop.portal.Desktop
  fi
}
