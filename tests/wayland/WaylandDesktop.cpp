#include "WaylandDesktop.h"
#include "Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Splits at newlines and drops empty lines: "A=1\n\nB=2" gives "A=1" and "B=2", the last one
// needing no newline at its end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Single quotes keep the shell from splitting or expanding the text. The text itself must hold no
// single quote, as that would end the quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the desktop script with arguments, its output into log; the exit status.
int RunScript(const std::string& arguments, const std::filesystem::path& log)
{
    // The arguments go into the command line as they are, so callers quote their paths. stderr is
    // redirected after stdout and so lands in the same log.
    const std::string command = "bash " + Quoted(DESKTOP_SCRIPT) + " " + arguments + " >" + Quoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    // A shell that did not exit by itself, such as one killed by a signal, counts as 128, so
    // callers need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Walks the tree depth first and appends to found, going on below a match too, so several windows
// with the same title are all returned.
void CollectViews(const QJsonObject& node, const QString& title, const QString& appId, std::vector<QRect>& found)
{
    // Containers, workspaces and outputs have names as well; the pid marks a node that is a real
    // window. An empty appId lets any program's window match.
    if (node.contains(QStringLiteral("pid")) && node.value(QStringLiteral("name")).toString() == title &&
        (appId.isEmpty() || node.value(QStringLiteral("app_id")).toString() == appId)) {
        // window_rect is relative to the node's own rect, which includes the borders. With rect at
        // 100,50 and window_rect at 2,26 sized 800x600, the content lies at 102,76 with size
        // 800x600.
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        const QJsonObject content = node.value(QStringLiteral("window_rect")).toObject();
        found.emplace_back(rect.value(QStringLiteral("x")).toInt() + content.value(QStringLiteral("x")).toInt(),
                           rect.value(QStringLiteral("y")).toInt() + content.value(QStringLiteral("y")).toInt(),
                           content.value(QStringLiteral("width")).toInt(),
                           content.value(QStringLiteral("height")).toInt());
    }
    // Floating windows hang in a list of their own beside the tiled ones. A node without one of
    // the lists gives an empty array, which ends the recursion.
    for (const char* children : {"nodes", "floating_nodes"})
        for (const auto& child : node.value(QLatin1String(children)).toArray())
            CollectViews(child.toObject(), title, appId, found);
}

} // namespace

// The checks stop at the first thing missing, so the text names one program at a time.
std::optional<std::string> DesktopUnavailable()
{
    if (geteuid() != 0)
        return "the Wayland desktop tests run as root (they make a network namespace and the desktop's user)";
    for (const char* program : {"/usr/bin/sway", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/grim",
                                "/usr/bin/wtype", "/usr/bin/swaymsg", "/usr/bin/dbus-run-session",
                                "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
    return std::nullopt;
}

std::optional<std::string> LabwcDesktopUnavailable()
{
    if (geteuid() != 0)
        return "the labwc desktop tests run as root (they make a network namespace and the desktop's user)";
    if (access("/usr/bin/labwc", X_OK) != 0)
        return "labwc is not installed (Debian 13 and later have it: scripts/install-deps.sh --tests there)";
    for (const char* program : {"/usr/bin/wlr-randr", "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/grim",
                                "/usr/bin/wtype", "/usr/bin/dbus-run-session", "/usr/libexec/at-spi-bus-launcher",
                                "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/install-deps.sh --tests installs it)";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0)
        return "python3-pyatspi is not installed (scripts/install-deps.sh --tests installs it)";
    return std::nullopt;
}

std::optional<std::string> GnomeDesktopUnavailable()
{
    if (geteuid() != 0)
        return "the GNOME desktop tests run as root (they make the desktop's user)";
    for (const char* program : {"/usr/bin/gnome-shell", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                                "/usr/bin/dbus-run-session", "/usr/bin/gsettings", "/usr/libexec/dconf-service",
                                "/usr/libexec/at-spi-bus-launcher", "/usr/libexec/xdg-desktop-portal",
                                "/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/xdg-permission-store"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/install-deps.sh --tests installs it)";
    // The Python modules have no fixed path to look for, so an import is tried; the exit status is
    // 0 only when both load.
    if (std::system("/usr/bin/python3 -c 'import pyatspi, dbus' >/dev/null 2>&1") != 0)
        return "python3-pyatspi or python3-dbus is not installed (scripts/install-deps.sh --tests installs it)";
    return std::nullopt;
}

std::optional<std::string> PlasmaDesktopUnavailable()
{
    // Root comes first, then Plasma's version, then the programs, so that a machine with an unfit
    // Plasma is told so before any smaller package is named.
    if (geteuid() != 0)
        return "the Plasma desktop tests run as root (they make the desktop's user)";
    // KDE Frameworks 6's service cache builder tells Plasma 6 from 5, whose KWin will not do.
    if (access("/usr/bin/kwin_wayland", X_OK) != 0 || access("/usr/bin/kbuildsycoca6", X_OK) != 0)
        return "KDE Plasma 6 is not installed (Debian 13 and later have it: scripts/install-deps.sh --tests there)";
    for (const char* program : {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/dbus-run-session",
                                "/usr/libexec/at-spi-bus-launcher", "/usr/libexec/xdg-desktop-portal",
                                "/usr/libexec/xdg-permission-store"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/install-deps.sh --tests installs it)";
    // Where Plasma's portal backend lies (a folder of the architecture) its D-Bus service says.
    if (access("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service", R_OK) != 0)
        return "xdg-desktop-portal-kde is not installed (scripts/install-deps.sh --tests installs it)";
    // The share dialog's own QML comes with the workspace, which the portal does not depend on.
    if (access("/usr/bin/plasmashell", X_OK) != 0)
        return "plasma-workspace is not installed: the share dialog needs it (scripts/install-deps.sh --tests)";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0)
        return "python3-pyatspi is not installed (scripts/install-deps.sh --tests installs it)";
    return std::nullopt;
}

bool HasRenderNode()
{
    // With the error code given, a missing /dev/dri yields an empty range instead of an exception,
    // and the answer is false.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return false;
}

WaylandDesktop::WaylandDesktop(DesktopOptions options) : kind_(options.kind)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "wayland-desktop-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create the desktop's state folder");
    state_ = pattern;
    leftBehind_.emplace("bash " + Quoted(DESKTOP_SCRIPT) + " down " + Quoted(state_.string()) + "; rm -rf " +
                        Quoted(state_.string()) + " " + Quoted(state_.string() + ".up.log"),
                        turn_.Descriptor());
    // The shim is for the wlroots backend alone (sway's and labwc's); GNOME's and Plasma's offer
    // shared memory by themselves.
    const std::string desktop = kind_ == DesktopKind::Gnome    ? "--gnome"
                                : kind_ == DesktopKind::Plasma ? "--kde"
                                : kind_ == DesktopKind::Labwc  ? "--labwc --preload " + Quoted(SHM_FALLBACK_SHIM)
                                                               : "--preload " + Quoted(SHM_FALLBACK_SHIM);
    const std::string refresh = options.refreshHz > 0 && kind_ != DesktopKind::Plasma
                                    ? " --refresh " + std::to_string(options.refreshHz)
                                    : "";
    const std::string arguments = "up " + desktop + (options.withPortal ? "" : " --without-portal") + refresh +
                                  " " + Quoted(state_.string());
    // Beside the state folder: the script makes the folders inside it afresh.
    const std::filesystem::path upLog = state_.string() + ".up.log";
    const bool up = RunScript(arguments, upLog) == 0;
    upText_ = ReadText(upLog);
    std::filesystem::remove(upLog);
    if (!up) {
        std::error_code ignored;
        std::filesystem::remove_all(state_, ignored);
        throw std::runtime_error("the Wayland desktop did not come up:\n" + upText_);
    }

    // The runtime folder belongs to the user the script runs the desktop as.
    struct stat runtime {};
    const passwd* account = stat((state_ / "runtime").c_str(), &runtime) == 0 ? getpwuid(runtime.st_uid) : nullptr;
    if (account == nullptr)
        throw std::runtime_error("the desktop's user is unknown");
    user_ = {account->pw_uid, account->pw_gid, account->pw_name};
    environment_ = {std::string("HOME=") + account->pw_dir, "USER=" + user_.Name,
                    "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    for (const auto& line : Lines(ReadText(state_ / "env")))
        environment_.push_back(line);
    // labwc tells no one about its windows: their programs do, on the accessibility bus.
    if (kind_ == DesktopKind::Labwc)
        environment_.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    // The scripts that drive dialogs through AT-SPI import their tree search from beside them.
    Program(ATSPI_SEARCH_MODULE);
}

// Logs and program output lie in the state folder and go with it, so a test reads them while the
// desktop still exists. Failures are ignored, since a destructor must not throw.
WaylandDesktop::~WaylandDesktop()
{
    RunScript("down " + Quoted(state_.string()), "/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
}

// The caller owns the process; the desktop keeps no list of them. The logName picks the file, so
// programs running at the same time need different names, and one beginning with "run-" is left
// out of Logs().
std::unique_ptr<UserProcess> WaylandDesktop::Start(const std::vector<std::string>& command, const std::string& logName,
                                                   const std::vector<std::string>& extraEnvironment,
                                                   UserProcess::Input input)
{
    std::vector<std::string> environment = environment_;
    // A sanitizer build's settings reach the programs under test too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    // The caller's variables go in last, after the desktop's and the sanitizers'; none replaces an
    // entry already there.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return std::make_unique<UserProcess>(user_, environment, command, state_ / "log" / (logName + ".log"), input);
}

std::string WaylandDesktop::Run(const std::vector<std::string>& command)
{
    auto process = Start(command, "run-" + std::to_string(++runs_));
    // Bounds only a command that hangs: on a loaded machine an AT-SPI driver's patient waits take
    // tens of seconds.
    const auto status = process->Wait(90s);
    if (!status) {
        process->Terminate();
        throw std::runtime_error(command.front() + " did not end within 90 s:\n" + process->Output());
    }
    if (*status != 0)
        throw std::runtime_error(command.front() + " failed (" + std::to_string(*status) + "):\n" + process->Output());
    return process->Output();
}

std::vector<QRect> WaylandDesktop::WindowsTitled(const std::string& title, const std::string& appId)
{
    if (kind_ == DesktopKind::Labwc) {
        // AT-SPI knows a program by its name, which its app_id is, or ends in as a reverse-DNS
        // name's last part (net.screenpair.Client for client).
        const auto named = [](const std::string& id, const std::string& program) {
            const QString i = QString::fromStdString(id), p = QString::fromStdString(program);
            return i.compare(p, Qt::CaseInsensitive) == 0 || i.endsWith(QStringLiteral(".") + p, Qt::CaseInsensitive);
        };
        std::vector<QRect> found;
        for (const auto& line : Lines(Run({"/usr/bin/python3", Program(ATSPI_WINDOWS_SCRIPT), title}))) {
            std::istringstream fields(line);
            std::string program;
            int width = 0, height = 0;
            if (!(fields >> program >> width >> height))
                throw std::runtime_error("atspi-windows.py said: " + line);
            if (!appId.empty() && !named(appId, program))
                continue;
            // labwc centres every window on the output, until moved.
            QPoint place((Width - width) / 2, (Height - height) / 2);
            for (const auto& [id, to] : moved_)
                if (named(id, program))
                    place = to;
            found.emplace_back(place, QSize(width, height));
        }
        return found;
    }
    const std::string tree = Run({"swaymsg", "-r", "-t", "get_tree"});
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(tree));
    if (!document.isObject())
        throw std::runtime_error("sway's tree is not JSON:\n" + tree);
    std::vector<QRect> found;
    CollectViews(document.object(), QString::fromStdString(title), QString::fromStdString(appId), found);
    return found;
}

QImage WaylandDesktop::Screenshot()
{
    // The capturing program runs as the desktop's user and needs a folder it can write to. The
    // counter is shared with Run(): a first screenshot as shot-1.png is taken by the command
    // logged as run-2.log.
    const std::filesystem::path file = WritableFolder("screenshots") / ("shot-" + std::to_string(++runs_) + ".png");
    if (kind_ == DesktopKind::Plasma)
        throw std::runtime_error("KWin's screenshot interface needs OpenGL compositing: no screenshot on Plasma");
    if (kind_ == DesktopKind::Gnome)
        Run({"/usr/bin/python3", Program(GNOME_SCREENSHOT_SCRIPT), file.string()});
    else
        Run({"grim", file.string()});
    QImage picture(QString::fromStdString(file.string()));
    if (picture.isNull())
        throw std::runtime_error("the screenshot cannot be read: " + file.string());
    return picture;
}

void WaylandDesktop::Type(const std::vector<std::string>& wtypeArguments)
{
    // The client takes a moment to read the keymap wtype sets: keys sent at once may be lost.
    std::vector<std::string> command = {"wtype", "-k", "Shift_L", "-s", "300", "-d", "20"};
    // The caller's arguments follow the fixed ones and are wtype's own syntax, options included.
    // As Run() does the work, the pauses and all the keys have to fit into its 15 seconds.
    command.insert(command.end(), wtypeArguments.begin(), wtypeArguments.end());
    Run(command);
}

void WaylandDesktop::MoveWindow(const std::string& appId, int x, int y)
{
    if (kind_ == DesktopKind::Labwc) {
        const std::filesystem::path log = state_ / "log" / "move.log";
        if (RunScript("move " + Quoted(state_.string()) + " " + Quoted(appId) + " " + std::to_string(x) + " " +
                          std::to_string(y),
                      log) != 0)
            throw std::runtime_error("labwc did not move " + appId + ":\n" + ReadText(log));
        moved_[appId] = QPoint(x, y);
        return;
    }
    Run({"swaymsg", "[app_id=\"" + appId + "\"] move position " + std::to_string(x) + " " + std::to_string(y)});
}

void WaylandDesktop::StopPart(const std::string& part)
{
    // The part's name goes unquoted into the command and into the log's file name, so it must be a
    // plain word. The log lies among the desktop's own, where Logs() picks it up.
    if (RunScript("stop " + part + " " + Quoted(state_.string()), state_ / "log" / ("stop-" + part + ".log")) != 0)
        throw std::runtime_error("cannot stop " + part + ":\n" + ReadText(state_ / "log" / ("stop-" + part + ".log")));
}

std::string WaylandDesktop::Program(const std::filesystem::path& built)
{
    // Copies lie side by side under their bare file names, so two programs of the same name would
    // replace each other. Asking again for the same one refreshes its copy and gives the same
    // path.
    const std::filesystem::path copy = state_ / "programs" / built.filename();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
    return copy.string();
}

std::filesystem::path WaylandDesktop::WritableFolder(const std::string& name)
{
    const std::filesystem::path folder = state_ / name;
    std::filesystem::create_directories(folder);
    // The folder is created by root, so it is handed over. With a nested name only the innermost
    // folder changes owner. Calling again for an existing folder is fine.
    if (chown(folder.c_str(), user_.Uid, user_.Gid) != 0)
        throw std::runtime_error("cannot hand " + folder.string() + " to " + user_.Name);
    return folder;
}

std::string WaylandDesktop::Logs() const
{
    std::string text;
    // The logs of Run() are skipped: a test that polls the window tree makes a great many, and
    // Run() already puts the output of a failed command into its exception.
    for (const auto& entry : std::filesystem::directory_iterator(state_ / "log"))
        if (entry.path().filename().string().rfind("run-", 0) != 0)
            text += "---- " + entry.path().filename().string() + "\n" + ReadText(entry.path());
    return text;
}

// Starts the helper with a pipe as its stdin and returns once it has reported "ready", so that the
// first command finds a working pointer. Ending early or taking over 10 seconds throws with what
// it said.
VirtualPointer::VirtualPointer(WaylandDesktop& desktop)
    : process_(desktop.Start(desktop.Kind() == DesktopKind::Gnome ? std::vector<std::string>{"/usr/bin/python3",
                                                                         desktop.Program(GNOME_POINTER_SCRIPT)}
                                             : std::vector<std::string>{desktop.Program(VIRTUAL_POINTER_BINARY),
                                                                        std::to_string(WaylandDesktop::Width),
                                                                        std::to_string(WaylandDesktop::Height)},
                             "virtual-pointer", {}, UserProcess::Input::Pipe))
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process_->Output().find("ready") == std::string::npos) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the virtual pointer did not come up:\n" + process_->Output());
        std::this_thread::sleep_for(10ms);
    }
}

// Sends one line and blocks until the helper has answered it, so commands take effect in the order
// of the calls.
void VirtualPointer::Command(const std::string& line)
{
    if (!process_->Write(line + "\n"))
        throw std::runtime_error("the virtual pointer has gone:\n" + process_->Output());
    // The log keeps all the answers since the start, so the total is compared, not the newest
    // line. The third command waits until "ok" stands there three times; two are from the commands
    // before.
    ++answers_;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const std::string output = process_->Output();
        // The search covers the whole log, so once an error has been reported, later commands
        // throw too.
        if (output.find("error") != std::string::npos)
            throw std::runtime_error("the virtual pointer refused \"" + line + "\":\n" + output);
        std::size_t oks = 0;
        // The newline is part of the search so that a half-written answer does not count yet.
        for (std::size_t at = output.find("ok\n"); at != std::string::npos; at = output.find("ok\n", at + 1))
            ++oks;
        if (oks >= answers_)
            return;
        // Checked after the count, so a helper that answers and then ends still counts as having
        // answered.
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the virtual pointer did not answer \"" + line + "\":\n" + output);
        std::this_thread::sleep_for(5ms);
    }
}

void VirtualPointer::MoveTo(int x, int y) { Command("move " + std::to_string(x) + " " + std::to_string(y)); }

void VirtualPointer::ClickAt(int x, int y)
{
    // The click carries no position of its own: it lands where the pointer is, so the move must
    // have been answered first.
    MoveTo(x, y);
    Command("click");
}
