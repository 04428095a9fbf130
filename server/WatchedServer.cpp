/*
 * Joins two threads: the server loop runs in ServingThread, while the calling thread runs Qt's
 * event loop and owns the window. Frames and statuses cross through the mailbox, whose callback
 * queues a Deliver call on the window's thread. A signal, a closed window or a failed server loop
 * ends Qt's loop, after which Stop ends the server thread and passes on its failure.
 */
#include "WatchedServer.h"

#include "DecodedFrame.h"
#include "Errors.h"
#include "FrameMailbox.h"
#include "StandInServer.h"
#include "WakeUpEvent.h"
#include "WatchWindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <exception>
#include <thread>

namespace {

// Runs the server's loop on its own thread until Stop; a failure of the loop ends the event
// loop of this thread and is thrown again by Stop.
class ServingThread {
public:
    explicit ServingThread(StandInServer& server)
    {
        thread_ = std::thread([this, &server] {
            try {
                server.Run(stop_.Descriptor());
            } catch (...) {
                failure_ = std::current_exception();
                // Queued, so that quit runs on the application's thread; if its event loop has not
                // started yet, the call waits there until it does.
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            }
        });
    }
    ~ServingThread() { Join(); }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    void Stop()
    {
        // failure_ is written by the other thread, so it may be read only after the join.
        Join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void Join()
    {
        // Makes a second call harmless: the destructor joins again after Stop has already done so.
        if (!thread_.joinable())
            return;
        stop_.Signal();
        thread_.join();
    }

    WakeUpEvent stop_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Each frame has its own try, so one that cannot be decoded costs only itself. The status comes
// last, so a tile that a frame has just made for a client no longer listed is removed again at
// once.
void Deliver(WatchWindow& window, FrameMailbox::Contents contents, const ServerLog& log)
{
    for (auto& [peer, frame] : contents.frames) {
        try {
            window.ShowFrame(peer, DecodeFrame(std::move(frame)));
        } catch (const std::exception& error) {
            log("frame from " + PeerText(peer) + " cannot be shown: " + error.what());
        }
    }
    if (contents.status)
        window.ShowStatus(*contents.status);
}

} // namespace

void RunWatchedServer(const ServerOptions& options, const ServerLog& log, int signalDescriptor, int& argc,
                      char** argv)
{
    QApplication application(argc, argv);
    StandInServer server(options, log);
    WatchWindow window(options.port);
    FrameMailbox mailbox([&] {
        QMetaObject::invokeMethod(&window, [&] { Deliver(window, mailbox.Take(), log); }, Qt::QueuedConnection);
    });
    server.Watch(mailbox);

    QSocketNotifier signalArrived(signalDescriptor, QSocketNotifier::Read);
    QObject::connect(&signalArrived, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });

    // Declared last and so destroyed first: if an exception leaves the lines below, the thread is
    // joined before the server, window and mailbox it uses are gone.
    ServingThread serving(server);
    window.show();
    application.exec();
    serving.Stop();
}
