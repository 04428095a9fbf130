// Ticks that fail while sending, on a real X display with the real error box and its own event
// loop: the box's text is read and the box closed as a person would, and the window's state is
// checked afterwards.

#include "FormFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Watches for error boxes while a test runs: reads each box's text, keeps it open for a while
// (so the window's timer can tick beside it) and closes it with its OK button.
class BoxWatcher {
public:
    explicit BoxWatcher(std::chrono::milliseconds keepOpen = 0ms) : keepOpen_(keepOpen)
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
        poll_.start(20);
    }

    struct Box {
        std::string Text;
        QString Title;
        QMessageBox::Icon Icon;
    };
    std::vector<Box> closed;
    int mostOpenAtOnce = 0;
    std::function<void()> whileOpen; // runs at every look while a box is open

    bool WaitForBoxes(std::size_t count, std::chrono::milliseconds within)
    {
        return QTest::qWaitFor([&] { return closed.size() >= count; }, static_cast<int>(within.count()));
    }

private:
    void Look()
    {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible())
                ++open;
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            current_ = nullptr;
            return;
        }
        if (box != current_) {
            current_ = box;
            openedAt_ = std::chrono::steady_clock::now();
        }
        if (whileOpen)
            whileOpen();
        if (std::chrono::steady_clock::now() - openedAt_ < keepOpen_)
            return;
        closed.push_back({box->text().toStdString(), box->windowTitle(), box->icon()});
        current_ = nullptr;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }

    std::chrono::milliseconds keepOpen_;
    QTimer poll_;
    QMessageBox* current_ = nullptr;
    std::chrono::steady_clock::time_point openedAt_;
};

class FailurePath : public testing::Test {
protected:
    LoopbackPeer server{"127.0.0.1"};
    std::atomic<bool> hostResolves{true};
    std::atomic<int> lookupsWhileABoxIsOpen{0}; // counted on the sending thread, where lookups run
    // The real error box, held here to see whether one is open.
    std::shared_ptr<ErrorDisplay> boxes = std::make_shared<MessageBoxErrorDisplay>();
    std::unique_ptr<TForm1> form;

    // The real endpoint on the real port, the real capture of the display and the real error
    // box. Only names go through a stand-in lookup, so that making the host unresolvable and
    // fixing it again needs no name server: "server.test" is this machine while hostResolves.
    // Every tick looks the host up, so a lookup while a box is open is a tick beside it.
    void Open()
    {
        TForm1Environment environment;
        environment.serverPort = server.Port();
        environment.errorDisplay = boxes;
        environment.lookup = [this](const std::string& name) -> std::uint32_t {
            if (boxes->Showing())
                ++lookupsWhileABoxIsOpen;
            if (name == "server.test" && hostResolves)
                return Ipv4("127.0.0.1");
            throw ESocketError(HostNotFoundCode, "Host not found.");
        };
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void Click(QPushButton* button) { ClickAndSettle(*form, button); }

    // Whether a whole frame (Start, every chunk, Stop) reaches the server within the time.
    bool ServerGetsAWholeFrame(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::size_t bytes = 0;
        bool started = false;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            while (auto datagram = server.Receive(0ms)) {
                const auto record = ReadControlPacket(*datagram);
                const std::string_view command = record ? std::string_view(record->Command.data()) : "";
                if (command == Command::ClientToServerStart) {
                    started = true;
                    bytes = 0;
                } else if (command == Command::ClientToServerContinue) {
                    bytes += static_cast<std::size_t>(ReadChunkPacket(*datagram)->DataSize);
                } else if (command == Command::ClientToServerStop && started && bytes > 0 &&
                           bytes == static_cast<std::size_t>(record->FrameSize)) {
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(FailurePath, HostUnresolvableMidTransferFailsEveryTickOneBoxAtATimeAndRecoversOnceFixed)
{
    Open();
    form->Edit1->setText(QStringLiteral("server.test"));
    Click(form->btnStart);
    ASSERT_TRUE(IsBusy(*form, true));
    ASSERT_TRUE(ServerGetsAWholeFrame(5s)) << "no frame before the host was broken";

    hostResolves = false;
    // Each box stays open for two and a half intervals: the timer goes on beside it, no tick
    // runs and no second box comes while it is open.
    BoxWatcher boxes(2500ms);
    bool timerStoppedWhileOpen = false;
    boxes.whileOpen = [&] { timerStoppedWhileOpen |= !form->Timer1->isActive(); };
    ASSERT_TRUE(boxes.WaitForBoxes(3, 20s));
    for (const auto& box : boxes.closed)
        EXPECT_EQ(box.Text, "Socket Error # 11001\nHost not found.");
    EXPECT_EQ(boxes.mostOpenAtOnce, 1);
    EXPECT_EQ(lookupsWhileABoxIsOpen, 0) << "ticks ran while a box was open";
    EXPECT_FALSE(timerStoppedWhileOpen);
    EXPECT_TRUE(IsBusy(*form, true));

    hostResolves = true;
    while (server.Receive(0ms)) { // what was sent before the break is not the recovery
    }
    EXPECT_TRUE(ServerGetsAWholeFrame(6s)) << "no frame after the host was fixed";
    EXPECT_TRUE(IsBusy(*form, true));

    Click(form->btnStop);
    EXPECT_TRUE(IsIdle(*form));
}

} // namespace
