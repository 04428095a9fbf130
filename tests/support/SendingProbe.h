#pragma once
// The one place tests look inside the sending side: the handler sequence of a sending direction,
// or of the window's. Its state is the window's own business; no product code asks for it.

#include "SendingDirection.h"

struct SendingProbe {
    static const HandlerSequence& Handlers(const SendingDirection& sending) { return sending.handlers_; }
    // Of the window (TForm1), where a test knows it: a template, so that the sending direction's
    // own tests need no window.
    template <typename Window>
    static const HandlerSequence& HandlersOf(const Window& window)
    {
        return Handlers(window.sending_);
    }
    // True while a handler's steps are under way or waiting: a frame, or a click's sends.
    template <typename Window>
    static bool HandlersUnderWay(const Window& window)
    {
        return HandlersOf(window).Busy();
    }
    // True while records are on their way.
    template <typename Window>
    static bool RecordsOnTheirWay(const Window& window)
    {
        return HandlersOf(window).Sending();
    }
};
