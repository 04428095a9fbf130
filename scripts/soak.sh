#!/usr/bin/env bash
# Soak of "Client To Server": the real client sends its screen once a second under a private Xvfb
# to the stand-in server on loopback, for a long time (default ten minutes). Every 10 s it samples
# the client's resident memory, open descriptors and shared-memory segments; at the end it reports
# their growth and the frames the server received complete and dropped, and fails when anything
# grew beyond noise or a frame arrived incomplete.
#
#   bash scripts/soak.sh [seconds, default 600] [build directory, default build]
#
# Uses the real ports 4000 and 5000 on 127.0.0.1; run nothing else on them meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
build=${2:-build}
sample_every=10
settle=30            # the first samples include start-up and the first frames; growth counts after
rss_noise_kb=2048    # allocator and Qt caches wander by about this much

bash scripts/install-deps.sh --tests
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIENT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target client client-server >/dev/null

work=$(mktemp -d /tmp/client-soak-XXXXXX)
pids=()
# Asks every process started here to end, gives them 5 s, then kills what is left.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A private display: Xvfb writes its number to its output once it takes connections.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -noreset -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "soak: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

"$build/server/client-server" --listen 127.0.0.1 --save "$work/frames" --latest-only 2>"$work/server.log" &
pids+=($!)
QT_QPA_PLATFORM=xcb "$build/shell/client" >"$work/client.log" 2>&1 &
client=$!
pids+=("$client")

# xdotool's --sync waits without end for a window that never comes; every call has a bound.
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Client$' | head -n1) || true
[ -n "$window" ] || { echo "soak: no Client window within 30 s: $(cat "$work/client.log")" >&2; exit 1; }
timeout 10 xdotool windowfocus --sync "$window" mousemove --window "$window" 348 642 click --repeat 3 1 \
  type --delay 20 127.0.0.1 || { echo "soak: could not type the host into the window" >&2; exit 1; }
timeout 10 xdotool mousemove --window "$window" 644 640 click 1 # Start, in the first mode: Client To Server

kilobytes() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$client/status"; }
descriptors() { ls "/proc/$client/fd" | wc -l; }
segments() { grep -c 'SYSV' "/proc/$client/maps" || true; }

echo "soak: ${seconds}s of Client To Server on $DISPLAY, samples every ${sample_every}s in $work/samples"
echo "seconds rss_kb descriptors shm_segments" >"$work/samples"
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
  sleep "$sample_every"
  elapsed=$((elapsed + sample_every))
  kill -0 "$client" 2>/dev/null || { echo "soak: the client ended after ${elapsed}s: $(cat "$work/client.log")" >&2; exit 1; }
  echo "$elapsed $(kilobytes VmRSS) $(descriptors) $(segments)" >>"$work/samples"
done

timeout 10 xdotool mousemove --window "$window" 764 640 click 1 # Stop
sleep 2
status=$(grep 'frames received' "$work/server.log" | tail -n1)
complete=$(sed -E 's/.*frames received ([0-9]+) complete.*/\1/' <<<"$status")
dropped=$(sed -E 's/.* complete, ([0-9]+) dropped.*/\1/' <<<"$status")

# Growth: the mean of the last minute against the mean of the first minute after settling.
report=$(awk -v settle="$settle" -v noise="$rss_noise_kb" '
  NR == 1 { next }
  $1 >= settle { n++; rss[n] = $2; fd[n] = $3; shm[n] = $4; if ($2 > peak) peak = $2 }
  END {
    w = n < 12 ? int(n / 2) : 6
    if (w < 1) { print "too short"; exit 1 }
    for (i = 1; i <= w; i++) { first += rss[i]; last += rss[n - w + i] }
    first /= w; last /= w
    printf "rss first %.0f kB, last %.0f kB, growth %.0f kB, peak %d kB; descriptors %d -> %d; shm segments %d -> %d\n", \
      first, last, last - first, peak, fd[1], fd[n], shm[1], shm[n]
    bad = (last - first > noise) || fd[n] > fd[1] || shm[n] > shm[1]
    exit bad
  }' "$work/samples") && grown=0 || grown=1

echo "soak: $report"
echo "soak: server: $status"
failed=0
[ "$grown" -eq 0 ] || { echo "soak: FAILED: memory, descriptors or segments grew" >&2; failed=1; }
[ "${dropped:-1}" -eq 0 ] || { echo "soak: FAILED: $dropped frames arrived incomplete" >&2; failed=1; }
[ "${complete:-0}" -ge $((seconds * 9 / 10)) ] || { echo "soak: FAILED: only $complete frames in ${seconds}s" >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "soak: passed; samples kept in $work/samples"
exit "$failed"
