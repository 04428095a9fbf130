#include "ServerOptions.h"

#include "HostAddress.h"
#include "jpeg/JpegDecoder.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// What a numeric option accepts; the help and the errors say it from here.
struct NumberRange {
    long lowest;
    long highest;
    std::string Text() const { return std::to_string(lowest) + " to " + std::to_string(highest); }
};
constexpr NumberRange Ports{1, 65535};
// Bounded by what a client's decoder accepts.
constexpr NumberRange PatternSides{16, MaxJpegSide};
constexpr NumberRange Rates{1, 100};
constexpr NumberRange PausesMs{0, 1000};

long ParseNumber(const std::string& option, const std::string& text, NumberRange range)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < range.lowest || value > range.highest)
        throw OptionError(option + " takes a whole number from " + range.Text() + ", not \"" + text + "\"");
    return value;
}

std::uint16_t ParsePort(const std::string& option, const std::string& text)
{
    return static_cast<std::uint16_t>(ParseNumber(option, text, Ports));
}

void ParseSize(const std::string& text, ServerOptions& options)
{
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw OptionError("--size takes WIDTHxHEIGHT, such as 800x600, not \"" + text + "\"");
    options.patternWidth = static_cast<int>(ParseNumber("--size", text.substr(0, x), PatternSides));
    options.patternHeight = static_cast<int>(ParseNumber("--size", text.substr(x + 1), PatternSides));
}

void ParseSource(const std::string& text, ServerOptions& options)
{
    if (text == "pattern") {
        options.source = FrameSourceKind::Pattern;
    } else if (text == "screen") {
        options.source = FrameSourceKind::Screen;
    } else if (text.empty()) {
        throw OptionError("--source takes pattern, screen or a folder");
    } else {
        // Whatever is not a keyword is a folder, and its existence is not checked here. A folder
        // that is itself called screen has to be written as a path, such as ./screen.
        options.source = FrameSourceKind::Folder;
        options.sourceFolder = text;
    }
}

using ValueOption = std::function<void(const std::string& value, ServerOptions& options)>;

const std::map<std::string, ValueOption>& ValueOptions()
{
    static const std::map<std::string, ValueOption> options{
        {"--listen",
         [](const std::string& value, ServerOptions& o) {
             const auto address = ParseNumericAddress(value);
             if (!address)
                 throw OptionError("--listen takes a numeric IPv4 address, such as 127.0.0.1, not \"" + value + "\"");
             o.listenAddress = *address;
         }},
        {"--port", [](const std::string& value, ServerOptions& o) { o.port = ParsePort("--port", value); }},
        {"--client-port",
         [](const std::string& value, ServerOptions& o) { o.clientPort = ParsePort("--client-port", value); }},
        {"--save", [](const std::string& value, ServerOptions& o) { o.saveFolder = value; }},
        {"--source", ParseSource},
        {"--size", ParseSize},
        {"--rate",
         [](const std::string& value, ServerOptions& o) {
             o.framesPerSecond = static_cast<int>(ParseNumber("--rate", value, Rates));
         }},
        {"--pause",
         [](const std::string& value, ServerOptions& o) {
             o.chunkPause = std::chrono::milliseconds(ParseNumber("--pause", value, PausesMs));
         }},
        {"--keep-sent", [](const std::string& value, ServerOptions& o) { o.keepSentFolder = value; }},
    };
    return options;
}

// sizeGiven is passed separately because the options alone cannot tell a typed 800x600 from the
// default.
void CheckCombination(const ServerOptions& options, bool sizeGiven)
{
    if (options.latestOnly && !options.saveFolder)
        throw OptionError("--latest-only needs --save FOLDER");
    if (sizeGiven && options.source != FrameSourceKind::Pattern)
        throw OptionError("--size applies to --source pattern only");
    // "--save=" sets the optional to an empty path, which counts as given in the --latest-only
    // check above and is caught only here.
    if (options.saveFolder && options.saveFolder->empty())
        throw OptionError("--save needs a folder");
    if (options.keepSentFolder && options.keepSentFolder->empty())
        throw OptionError("--keep-sent needs a folder");
}

} // namespace

std::variant<ServerOptions, HelpRequested> ParseServerOptions(const std::vector<std::string>& arguments)
{
    ServerOptions options;
    bool sizeGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Only the first equals sign splits: "--save=a=b" gives the name --save and the value a=b.
        // The value is copied before resize cuts it off the name. Arguments without leading dashes
        // are left whole and end as unknown options.
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Help wins over whatever follows it, but a mistake in an earlier argument has already
        // thrown by now.
        if (name == "--help" || name == "-h")
            return HelpRequested{};
        if (name == "--latest-only" || name == "--view") {
            if (value)
                throw OptionError(name + " takes no value");
            (name == "--view" ? options.view : options.latestOnly) = true;
            continue;
        }
        const auto option = ValueOptions().find(name);
        if (option == ValueOptions().end())
            throw OptionError("unknown option \"" + name + "\"");
        // The next argument is taken as the value as it stands, even if it begins with dashes, and
        // the index moves past it. An empty value after an equals sign counts as present, so it
        // does not consume the next argument.
        if (!value) {
            if (i + 1 == arguments.size())
                throw OptionError(name + " needs a value");
            value = arguments[++i];
        }
        // A repeated option overwrites its earlier value, so the last one counts.
        option->second(*value, options);
        sizeGiven = sizeGiven || name == "--size";
    }
    CheckCombination(options, sizeGiven);
    return options;
}

std::string HelpText()
{
    return std::string(R"(Usage: client-server [OPTION]...
A stand-in server for Client: receives the screen a client sends, and sends a screen to every
client that asks for it, over UDP.

  --listen ADDRESS     IPv4 address to listen on (default 0.0.0.0: every address)
  --port PORT          UDP port to listen on and to send from (default )") + std::to_string(ServerPort) + R"()
  --client-port PORT   UDP port of the clients, where their frames go (default )" + std::to_string(LocalPort) + R"()

Receiving a client's screen ("Client To Server"):
  --save FOLDER        write every complete frame as FOLDER/frame-NNNNNN.jpg
  --latest-only        with --save: keep only the newest frame, as FOLDER/latest.jpg
  --view               show the newest frame of each client live in a window, tiled when
                       several send; closing the window ends the server as SIGINT does.
                       Needs a display ($DISPLAY or $WAYLAND_DISPLAY)

Sending a screen ("Server To Client"), from "ServerToClient-Start" until "ServerToClient-Stop":
  --source SOURCE      where the frames come from: "pattern", a moving test pattern (default);
                       "screen", this machine's screen with the pointer, captured as Client
                       captures it: on a Wayland desktop ($WAYLAND_DISPLAY set) the monitor
                       the desktop grants through its screen-cast portal and PipeWire (the
                       desktop may ask first), otherwise the primary monitor of the X screen
                       of $DISPLAY; or a folder of .jpg/.jpeg files, sent in name order, over
                       and over
  --size WxH           size of the test pattern, each side )" + PatternSides.Text() + R"( (default 800x600)
  --rate N             frames per second, )" + Rates.Text() + R"( (default 5)
  --pause MS           pause right before and right after every chunk, as a client paces its
                       frames (twice MS between two chunks), in milliseconds, )" + PausesMs.Text() + R"(; 0
                       sends each frame as one burst (default )" + std::to_string(ChunkPause.count()) + R"()
  --keep-sent FOLDER   also write every frame sent as FOLDER/sent-NNNNNN.jpg

  -h, --help           show this text

Once a second a status line on stderr gives the frames received complete and dropped, the frames
sent and the clients served. SIGINT or SIGTERM ends the server. Exit status: 0 when ended by a
signal or by closing the window, 1 when the server cannot run, 2 for a bad command line or
for --view without a display.
)";
}
