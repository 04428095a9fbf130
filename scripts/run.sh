#!/usr/bin/env bash
# Installs what is missing, builds, and starts Client.
#   scripts/run.sh          the client window alone
#   scripts/run.sh --demo   both directions on this machine: the client window beside a local
#                           client-server on 127.0.0.1 with its watching window (--view) and its
#                           moving test pattern. Type 127.0.0.1 into the client, then
#                             "Client To Server", Start: the client's screen appears in the server's window;
#                             "Server To Client", Start: the server's test pattern appears in the client.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=false
case "${1:-}" in
  "") ;;
  --demo) demo=true ;;
  *) echo "usage: scripts/run.sh [--demo]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
# The tests and the benchmarks are not built here: their packages come with scripts/test.sh.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIENT_BUILD_TESTS=OFF -DCLIENT_BUILD_BENCH=OFF >/dev/null
if ! $demo; then
  cmake --build build -j"$(nproc)" --target client
  exec build/shell/client
fi

cmake --build build -j"$(nproc)" --target client client-server
build/server/client-server --listen 127.0.0.1 --view &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
build/shell/client
