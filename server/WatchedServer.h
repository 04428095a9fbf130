#pragma once
// client-server --view: the server runs on a thread of its own while this thread shows the
// frames clients send in a window. Decoding happens here, never on the thread that receives.
// Closing the window ends the server as a signal on signalDescriptor does.

#include "ReceivingSessions.h"
#include "ServerOptions.h"

// Call it after checking that a display answers (DisplayUnreachable). Throws EClientError when
// the server cannot run; returns once it has ended.
void RunWatchedServer(const ServerOptions& options, const ServerLog& log, int signalDescriptor, int& argc,
                      char** argv);
