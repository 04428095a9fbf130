#pragma once
// A network namespace of the process's own, holding only a loopback interface that is up, so
// the fixed ports a test binds (the client's 4000, the server's 5000) can meet no other program
// of the machine: another copy of the suite, or a Client in use.

#include <optional>
#include <string>

// Moves the calling process into such a namespace: as root directly, otherwise inside a user
// namespace of its own where the kernel allows unprivileged ones (the process keeps its user and
// group ids there). Call it while the process has one thread. Why not, when it cannot.
std::optional<std::string> EnterOwnNetwork();

// The same, throwing with that reason.
void RequireOwnNetwork();

// For the test mains: enters one when the test asks for it (CLIENT_TEST_OWN_NETWORK=1, set by
// client_add_test's OWN_NETWORK) and says on stderr when it cannot, and so uses the machine's.
void EnterOwnNetworkWhenAsked();
