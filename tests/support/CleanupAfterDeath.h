#pragma once
// A shell command that runs once this process has ended without dismissing it: for what a test
// stands up outside itself (a desktop's daemons, which its own teardown ends) that must also go
// when the test is killed before its teardown, by CTest's timeout, a signal or a crash.
//
// A watcher process waits on a pipe whose only writer is this process: the kernel closes it at
// any end, and a dismissal writes to it first. The watcher leaves this process's tree and
// session, so what kills the test and its children (CTest's timeout, a Ctrl-C) leaves it to run.

#include <string>

class CleanupAfterDeath {
public:
    // Starts the watcher; throws std::runtime_error when it cannot. held: a descriptor of this
    // process the watcher also holds to its own end, such as a lock's, which then stays taken
    // until the cleanup is over.
    explicit CleanupAfterDeath(const std::string& command, int held = -1);
    // Dismisses it, returning once the watcher has ended without running the command.
    ~CleanupAfterDeath();
    CleanupAfterDeath(const CleanupAfterDeath&) = delete;
    CleanupAfterDeath& operator=(const CleanupAfterDeath&) = delete;

private:
    int dismissal_ = -1; // the writing end: the watcher's stdin
    int watcherEnd_ = -1; // reads end of file once the watcher has gone
};
