#!/usr/bin/env bash
# Installs what is missing, builds, and starts Client.
#   scripts/run.sh          the client window alone
#   scripts/run.sh --demo   the client window plus a local client-server on 127.0.0.1 sending its
#                           moving test pattern: type 127.0.0.1, choose "Server To Client", Start
set -euo pipefail
cd "$(dirname "$0")/.."

demo=false
case "${1:-}" in
  "") ;;
  --demo) demo=true ;;
  *) echo "usage: scripts/run.sh [--demo]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! $demo; then
  cmake --build build -j"$(nproc)" --target client
  exec build/shell/client
fi

cmake --build build -j"$(nproc)" --target client client-server
build/server/client-server --listen 127.0.0.1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
build/shell/client
