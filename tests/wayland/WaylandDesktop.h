#pragma once
// The headless Wayland desktop of scripts/wayland-desktop.sh for one test, in its own state
// folder, with what a test does on it: run programs as its user, find windows in the
// compositor's tree, take screenshots, type, point and click, and end parts of it mid-run.

#include "CleanupAfterDeath.h"
#include "MachineLock.h"
#include "OwnNetwork.h"
#include "UserProcess.h"

#include <QImage>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// sway; GNOME's shell; KDE Plasma's KWin; labwc. Each with its own portal backend (labwc with
// sway's).
enum class DesktopKind { Sway, Gnome, Plasma, Labwc };

struct DesktopOptions {
    bool withPortal = true;
    DesktopKind kind = DesktopKind::Sway;
    // The output's refresh rate in hertz, as users' screens have one; 0 leaves it unset, which
    // a headless sway output then reports as 0 where wlroots does so (Debian 13). Sway and GNOME.
    int refreshHz = 60;
};

// Why this machine cannot run the desktop (not root, a program missing); none when it can.
std::optional<std::string> DesktopUnavailable();
// The same for the labwc desktop (Debian 13 on) and the finding of its windows.
std::optional<std::string> LabwcDesktopUnavailable();
// The same for the GNOME desktop and the driving of its dialogs.
std::optional<std::string> GnomeDesktopUnavailable();
// The same for KDE Plasma's desktop (Plasma 6: KWin 5 crashes once a stream records a frame on a
// machine without a GPU) and the driving of its dialogs.
std::optional<std::string> PlasmaDesktopUnavailable();
// Whether this machine has a DRM render node, without which KWin composites without OpenGL and
// cannot cast the screen.
bool HasRenderNode();

class WaylandDesktop {
public:
    explicit WaylandDesktop(DesktopOptions options = {});
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // A program on the desktop; its output in the state folder's log/<logName>.log.
    std::unique_ptr<UserProcess> Start(const std::vector<std::string>& command, const std::string& logName,
                                       const std::vector<std::string>& extraEnvironment = {},
                                       UserProcess::Input input = UserProcess::Input::None);
    // Runs a short command to its end; its output. Throws when it fails or takes too long.
    std::string Run(const std::vector<std::string>& command);

    // The content rectangles of the windows with this title (and of this program, its Wayland
    // app_id, if given), in output pixels. On labwc, which tells no one, the sizes come from the
    // programs (through the accessibility bus) and the places from where labwc puts windows.
    std::vector<QRect> WindowsTitled(const std::string& title, const std::string& appId = {});
    // The desktop's own picture of the screen: grim's on sway and labwc, gnome-shell's on GNOME.
    QImage Screenshot();
    // Types into the focused window: a throwaway Shift first (wtype drops its first key), then
    // a pause, then the keys a little apart.
    void Type(const std::vector<std::string>& wtypeArguments);
    // Moves the floating windows of a program (its Wayland app_id) to output pixel x,y.
    void MoveWindow(const std::string& appId, int x, int y);
    // Ends one part of the desktop ("portal-backend", "pipewire", ...).
    void StopPart(const std::string& part);

    // A copy of a program of this build that the desktop's user can run wherever the build lies.
    std::string Program(const std::filesystem::path& built);
    // A folder the desktop's user may write into.
    std::filesystem::path WritableFolder(const std::string& name);
    const std::filesystem::path& StateFolder() const { return state_; }
    DesktopKind Kind() const { return kind_; }
    const DesktopUser& User() const { return user_; }
    std::string Logs() const;
    // What the script said while standing the desktop up (its time to ready among it).
    const std::string& StandUpReport() const { return upText_; }

    static constexpr int Width = 1920;
    static constexpr int Height = 1080;

private:
    // One desktop at a time on the machine, whichever copy of the suite stands it up: they share
    // the desktop's user and its home.
    MachineLock turn_{"client-tests-wayland-desktop"};
    std::filesystem::path state_;
    // Ends the desktop and its state folder should this test be killed before its destructor,
    // holding the turn until it has.
    std::optional<CleanupAfterDeath> leftBehind_;
    DesktopKind kind_;
    DesktopUser user_;
    std::vector<std::string> environment_;
    std::string upText_;
    int runs_ = 0;
    // On labwc: where MoveWindow put each program's windows.
    std::map<std::string, QPoint> moved_;
};

// The compositor's only pointer: moves and left-clicks at output pixels. On sway a virtual
// pointer; on GNOME mutter's remote-desktop session, which moves only, and whose orange
// indicator shows meanwhile.
class VirtualPointer {
public:
    explicit VirtualPointer(WaylandDesktop& desktop);
    void MoveTo(int x, int y);
    void ClickAt(int x, int y);

private:
    void Command(const std::string& line);
    std::unique_ptr<UserProcess> process_;
    std::size_t answers_ = 0;
};
