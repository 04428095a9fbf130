#!/usr/bin/python3
# A pointer for headless GNOME, which has none until one moves: mutter's remote-desktop session,
# with a screen-cast stream of its own that absolute motion is measured against (it is never
# read). Speaks virtual-pointer's lines, its moves alone: "ready" once the session runs, then for
# each line of stdin "ok" once mutter has taken it, or "error: ...":
#   move X Y      to screen pixel X,Y
# Ends, and the session with it, at the end of its input.
import sys

import dbus


def main():
    bus = dbus.SessionBus()
    remote = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
    session_path = remote.CreateSession()
    session_object = bus.get_object("org.gnome.Mutter.RemoteDesktop", session_path)
    session = dbus.Interface(session_object, "org.gnome.Mutter.RemoteDesktop.Session")
    session_id = session_object.Get("org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                                    dbus_interface="org.freedesktop.DBus.Properties")
    cast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast"),
                          "org.gnome.Mutter.ScreenCast")
    cast_path = cast.CreateSession({"remote-desktop-session-id": session_id})
    cast_session = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", cast_path),
                                  "org.gnome.Mutter.ScreenCast.Session")
    stream = cast_session.RecordMonitor("", {})
    session.Start()
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if len(words) == 3 and words[0] == "move":
                session.NotifyPointerMotionAbsolute(stream, float(words[1]), float(words[2]))
            else:
                print(f"error: not a command: {line.strip()}", flush=True)
                continue
        except dbus.DBusException as error:
            print(f"error: {error.get_dbus_message()}", flush=True)
            continue
        # A call mutter has answered may not have moved the pointer yet; a round trip after it has.
        session_object.Get("org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                           dbus_interface="org.freedesktop.DBus.Properties")
        print("ok", flush=True)
    session.Stop()


sys.exit(main())
