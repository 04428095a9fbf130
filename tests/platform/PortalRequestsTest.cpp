// The data of the screen-cast dialogue: request paths, options, and what answers mean.
#include "wayland/PortalRequests.h"

#include <gtest/gtest.h>

namespace {

// Checks the pure data side of asking the desktop portal for a screen, with no bus involved:
// strings, numbers and option maps go in, and paths, maps or user messages come out. The tests
// follow the order of the dialogue, from the request path through the cursor mode and the options
// of each call to the meaning of response codes and D-Bus errors. In the path the unique name
// loses its colon and its dots become underscores.
TEST(PortalRequestPath, IsNamedAfterTheCallersUniqueNameAndTheToken)
{
    EXPECT_EQ(Portal::RequestPath(QStringLiteral(":1.42"), QStringLiteral("client_7")),
              QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/client_7"));
    EXPECT_EQ(Portal::RequestPath(QStringLiteral(":12.3.4"), QStringLiteral("t")),
              QStringLiteral("/org/freedesktop/portal/desktop/request/12_3_4/t"));
}

// The modes are bits: 1 hidden, 2 embedded, 4 metadata. The choice is neither the highest nor the
// lowest bit on offer: 1 | 2 | 4 gives 2, while 1 | 4 gives 4. With nothing on offer the result is
// still hidden, 1.
TEST(PortalCursorMode, PrefersEmbeddedThenMetadataThenHidden)
{
    const struct {
        unsigned available;
        unsigned chosen;
    } cases[] = {{1 | 2 | 4, 2}, {1 | 2, 2}, {2, 2}, {1 | 4, 4}, {4, 4}, {1, 1}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Portal::ChooseCursorMode(c.available), c.chosen) << "available " << c.available;
}

TEST(PortalOptions, SelectOneMonitorKeptWhileTheProgramRunsWithThePreviousGrantsToken)
{
    const QVariantMap first = Portal::SelectSourcesOptions(QStringLiteral("t1"), Portal::CursorEmbedded, QString());
    EXPECT_EQ(first.value(QStringLiteral("handle_token")).toString(), QStringLiteral("t1"));
    EXPECT_EQ(first.value(QStringLiteral("types")).toUInt(), 1u);
    // toUInt() would also convert a signed int, but D-Bus tells the two types apart, so the stored
    // type is checked as well.
    EXPECT_EQ(first.value(QStringLiteral("types")).metaType(), QMetaType::fromType<uint>());
    // Compared as a QVariant because toBool() would give false for a missing key too.
    EXPECT_EQ(first.value(QStringLiteral("multiple")), QVariant(false));
    EXPECT_EQ(first.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
    EXPECT_EQ(first.value(QStringLiteral("persist_mode")).toUInt(), 1u);
    // Without a token from an earlier grant the key is left out, not sent empty.
    EXPECT_FALSE(first.contains(QStringLiteral("restore_token")));

    const QVariantMap again = Portal::SelectSourcesOptions(QStringLiteral("t2"), Portal::CursorMetadata, QStringLiteral("abc"));
    EXPECT_EQ(again.value(QStringLiteral("restore_token")).toString(), QStringLiteral("abc"));
    EXPECT_EQ(again.value(QStringLiteral("cursor_mode")).toUInt(), 4u);

    // The session has a token of its own, s3, separate from the request's t3.
    const QVariantMap session = Portal::CreateSessionOptions(QStringLiteral("t3"), QStringLiteral("s3"));
    EXPECT_EQ(session.value(QStringLiteral("session_handle_token")).toString(), QStringLiteral("s3"));
    EXPECT_EQ(Portal::StartOptions(QStringLiteral("t4")).value(QStringLiteral("handle_token")).toString(),
              QStringLiteral("t4"));
}

// Only code 0 means success and yields no failure. Code 1 has its own text, and every other code
// tested, up to the largest 32-bit value, shares the text of code 2.
TEST(PortalAnswers, ResponseCodesSayWhatHappenedAndHowToAskAgainOnce)
{
    const struct {
        unsigned code;
        std::optional<std::string> message;
    } responses[] = {
        {0, std::nullopt},
        {1, "Screen sharing was cancelled in the desktop's dialog. To be asked again, press Stop, then Start."},
        {2, "The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start."},
        {3, "The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start."},
        {0xffffffffu, "The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start."},
    };
    for (const auto& r : responses) {
        const std::optional<Portal::Failure> failure = Portal::ResponseFailure(r.code);
        // Stops the test on a mismatch, so r.message below is dereferenced only when it holds a
        // text.
        ASSERT_EQ(failure.has_value(), r.message.has_value()) << "code " << r.code;
        if (failure) {
            EXPECT_EQ(failure->Message, *r.message) << "code " << r.code;
            EXPECT_TRUE(failure->ToldOnce) << "code " << r.code << ": the user answered, one box is enough";
        }
    }
}

TEST(PortalAnswers, SayWhatWentWrongInOneSentence)
{

    // Errors that mean a missing service or interface map to fixed messages and drop the detail
    // "it broke"; any other name keeps it after "Screen sharing failed: ".
    const struct {
        const char* name;
        std::string message;
    } calls[] = {
        {"org.freedesktop.DBus.Error.ServiceUnknown", Portal::NoServiceMessage},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", Portal::NoServiceMessage},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", Portal::NoServiceMessage},
        {"org.freedesktop.DBus.Error.UnknownMethod", Portal::NoScreenCastMessage},
        {"org.freedesktop.DBus.Error.UnknownInterface", Portal::NoScreenCastMessage},
        {"org.freedesktop.DBus.Error.UnknownObject", Portal::NoScreenCastMessage},
        {"org.freedesktop.portal.Error.Failed", "Screen sharing failed: it broke"},
    };
    for (const auto& c : calls)
        EXPECT_EQ(Portal::CallFailure(QString::fromLatin1(c.name), QStringLiteral("it broke")), c.message) << c.name;
    // Only for the property read does "invalid arguments" mean the interface is missing.
    EXPECT_EQ(Portal::PropertyReadFailure(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QString()),
              Portal::NoScreenCastMessage);
    // The same error name from an ordinary call is a plain failure, so its detail reaches the
    // user.
    EXPECT_EQ(Portal::CallFailure(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("bad")),
              "Screen sharing failed: bad");
}

} // namespace
