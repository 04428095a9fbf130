// Every seed of the receive-path fuzzer, played through the receive path, shows the frames its
// name promises; every JPEG seed parses, or is refused, as its name says. If the datagram script
// or the receive path changes, the seeds fail here instead of silently fuzzing nothing useful.

#include "DatagramScript.h"
#include "ReceivePath.h"
#include "SeedCorpus.h"
#include "Errors.h"
#include "FrameView.h"
#include "StretchedDecode.h"

#include <gtest/gtest.h>

namespace {

TEST(SeedCorpus, ReceivePathSeedsShowWhatTheirNamesSay)
{
    for (const ReceivePathSeed& seed : ReceivePathSeeds()) {
        SCOPED_TRACE(seed.Name);
        ReceivePath path;
        for (const ScriptedDatagram& datagram : ParseDatagramScript(seed.Script))
            path.Receive(datagram);
        EXPECT_EQ(path.ShownFrames(), seed.ShownFrames);
        EXPECT_EQ(path.PaintFailures(), seed.PaintFailures);
    }
}

TEST(SeedCorpus, JpegSeedsParseOrAreRefusedAndDecodeAsTheirNamesSay)
{
    for (const JpegSeed& seed : JpegSeeds()) {
        SCOPED_TRACE(seed.Name);
        bool parsed = true;
        try {
            ReadJpegHeader(seed.Bytes);
        } catch (const EJPEG&) {
            parsed = false;
        }
        EXPECT_EQ(parsed, seed.HeaderParses);
        if (!parsed)
            continue;
        std::vector<std::uint8_t> stream = seed.Bytes;
        TJPEGImage image;
        image.LoadFromStream(stream);
        QImage target(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
        int error = 0;
        try {
            DecodeStretched(image, target);
        } catch (const EJPEG& failure) {
            error = failure.Code();
        }
        EXPECT_EQ(error, seed.DecodeError);
    }
}

TEST(DatagramScript, WritingThenParsingGivesTheSameDatagrams)
{
    const std::vector<ScriptedDatagram> datagrams{
        {true, {}}, {false, {1, 2, 3}}, {true, std::vector<std::uint8_t>(MaxScriptedDatagram, 7)}};
    const std::vector<ScriptedDatagram> parsed = ParseDatagramScript(WriteDatagramScript(datagrams));
    ASSERT_EQ(parsed.size(), datagrams.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        EXPECT_EQ(parsed[i].FromServer, datagrams[i].FromServer) << i;
        EXPECT_EQ(parsed[i].Bytes, datagrams[i].Bytes) << i;
    }
}

TEST(DatagramScript, AnyInputParsesAndACutLastDatagramKeepsWhatIsThere)
{
    const std::vector<std::uint8_t> cut{0x05, 0x80, 'a', 'b'}; // 5 bytes from elsewhere, only 2 there
    const auto parsed = ParseDatagramScript(cut);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_FALSE(parsed[0].FromServer);
    EXPECT_EQ(parsed[0].Bytes, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_TRUE(ParseDatagramScript(std::vector<std::uint8_t>{0x01}).empty());
    const std::vector<std::uint8_t> wraps{0xFF, 0x7F}; // 32767 modulo 9001: 5764
    EXPECT_EQ(ParseDatagramScript(wraps).size(), 1u);
}

} // namespace
