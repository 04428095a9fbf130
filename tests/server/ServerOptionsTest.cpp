/*
 * Checks how a command line becomes ServerOptions. ParseServerOptions has three outcomes:
 * filled-in options, a HelpRequested value in the same variant, or a thrown OptionError whose text
 * names the problem. The tests take these in turn: defaults, both spellings of a value, the kinds
 * of source, help, and a table of refused command lines. They are plain calls on argument vectors
 * without the program name; no server is started.
 */
#include "ServerOptions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

// For command lines expected to be good. If the parser returns HelpRequested instead, std::get
// throws std::bad_variant_access and the test fails; an OptionError passes through likewise.
ServerOptions Parse(const std::vector<std::string>& arguments)
{
    return std::get<ServerOptions>(ParseServerOptions(arguments));
}

TEST(ServerOptions, DefaultsAreTheProtocolPortsAndATestPatternOnEveryAddress)
{
    const ServerOptions options = Parse({});
    // Address 0 is INADDR_ANY: the socket listens on every local address.
    EXPECT_EQ(options.listenAddress, 0u);
    EXPECT_EQ(options.port, 5000);
    EXPECT_EQ(options.clientPort, 4000);
    EXPECT_EQ(options.source, FrameSourceKind::Pattern);
    EXPECT_FALSE(options.saveFolder);
    EXPECT_FALSE(options.keepSentFolder);
    EXPECT_FALSE(options.view);
    EXPECT_EQ(options.chunkPause, std::chrono::milliseconds(10));
}

TEST(ServerOptions, EveryOptionTakesItsValueSeparateOrAfterAnEqualsSign)
{
    // The same options go through both spellings, first as two arguments ("--port", "5099"), then
    // as one ("--port=5099"), and must give equal results.
    for (const bool joined : {false, true}) {
        std::vector<std::string> arguments;
        const auto add = [&](const std::string& name, const std::string& value) {
            if (joined) {
                arguments.push_back(name + "=" + value);
            } else {
                arguments.push_back(name);
                arguments.push_back(value);
            }
        };
        add("--listen", "127.0.0.2");
        add("--port", "5099");
        add("--client-port", "4099");
        add("--save", "/tmp/in");
        add("--size", "320x200");
        add("--rate", "25");
        // Zero is the lowest value allowed and differs from the default of 10 ms, so an ignored
        // option would show.
        add("--pause", "0");
        add("--keep-sent", "/tmp/out");
        // Flags take no value, so they bypass add and look alike in both rounds. --latest-only is
        // accepted here because --save is present.
        arguments.push_back("--latest-only");
        arguments.push_back("--view");
        const ServerOptions options = Parse(arguments);
        // The address is held in network byte order, as inet_addr returns it, while the ports are
        // plain host numbers.
        EXPECT_EQ(options.listenAddress, inet_addr("127.0.0.2"));
        EXPECT_EQ(options.port, 5099);
        EXPECT_EQ(options.clientPort, 4099);
        EXPECT_EQ(options.saveFolder, std::filesystem::path("/tmp/in"));
        EXPECT_TRUE(options.latestOnly);
        EXPECT_TRUE(options.view);
        EXPECT_EQ(options.patternWidth, 320);
        EXPECT_EQ(options.patternHeight, 200);
        EXPECT_EQ(options.framesPerSecond, 25);
        EXPECT_EQ(options.chunkPause, std::chrono::milliseconds(0));
        EXPECT_EQ(options.keepSentFolder, std::filesystem::path("/tmp/out"));
    }
}

TEST(ServerOptions, SourceIsThePatternTheScreenOrAFolder)
{
    EXPECT_EQ(Parse({"--source", "pattern"}).source, FrameSourceKind::Pattern);
    EXPECT_EQ(Parse({"--source", "screen"}).source, FrameSourceKind::Screen);
    // Only the exact words pattern and screen are special; other text is a folder path. A folder
    // that is itself called screen can therefore be reached as "./screen".
    const ServerOptions folder = Parse({"--source", "./screen"});
    EXPECT_EQ(folder.source, FrameSourceKind::Folder);
    EXPECT_EQ(folder.sourceFolder, std::filesystem::path("./screen"));
}

TEST(ServerOptions, HelpWinsWhereverItStands)
{
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(ParseServerOptions({"--help"})));
    // Help is honoured after other valid options too, and in its short form.
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(ParseServerOptions({"--port", "5001", "-h"})));
    // An option added to the parser belongs in this list as well, so that its absence from the
    // help text is noticed.
    for (const char* option : {"--listen", "--port", "--client-port", "--save", "--latest-only", "--source",
                               "--size", "--rate", "--pause", "--keep-sent", "--view"})
        EXPECT_NE(HelpText().find(option), std::string::npos) << option << " is not explained";
}

TEST(ServerOptions, BadCommandLinesSayWhatIsWrong)
{
    const struct {
        std::vector<std::string> arguments;
        // A fragment that the error text must contain, not the whole text. Numeric rows sit just
        // outside their range: 0 and 65536 for a port of 1 to 65535, -1 for a pause of 0 to 1000.
        // The row "--latest-only=yes" also passes --save, so the missing folder cannot be the
        // cause of its refusal, and "64x64" is a good size refused only because the source is the
        // screen.
        std::string message;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"extra"}, "unknown option \"extra\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "0"}, "--port takes a whole number from 1 to 65535, not \"0\""},
        {{"--port", "65536"}, "--port takes a whole number from 1 to 65535"},
        {{"--client-port", "40x"}, "--client-port takes a whole number"},
        {{"--rate", "0"}, "--rate takes a whole number from 1 to 100"},
        {{"--pause", "-1"}, "--pause takes a whole number from 0 to 1000"},
        {{"--listen", "example.org"}, "--listen takes a numeric IPv4 address"},
        {{"--size", "800"}, "--size takes WIDTHxHEIGHT"},
        {{"--size", "8x600"}, "--size takes a whole number from 16 to 16384"},
        {{"--source", ""}, "--source takes pattern, screen or a folder"},
        {{"--latest-only"}, "--latest-only needs --save FOLDER"},
        {{"--latest-only=yes", "--save", "x"}, "--latest-only takes no value"},
        {{"--view=yes"}, "--view takes no value"},
        {{"--source", "screen", "--size", "64x64"}, "--size applies to --source pattern only"},
        {{"--save="}, "--save needs a folder"},
    };
    for (const auto& c : cases) {
        try {
            ParseServerOptions(c.arguments);
            // Reached only when the parser did not throw. The failure is not fatal, so the
            // remaining rows are still tried.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.arguments);
        } catch (const OptionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << "got \"" << error.what() << "\", wanted \"" << c.message << "\"";
        }
    }
}

} // namespace
