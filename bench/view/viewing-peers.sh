#!/usr/bin/env bash
# The viewing side beside its peers: one 1920x1080 JPEG of quality 20, sent over loopback and shown
# at 800x600 under one Xvfb, by
#   Client     in "Server To Client", fed by the stand-in server (--rate 10 --pause 0);
#   GStreamer  udpsrc ! rtpjpegdepay ! jpegdec ! videoscale method=nearest-neighbour ! 800x600 !
#              videoconvert ! ximagesink, fed by multifilesrc ! identity sleep-time=100000 (about 10
#              frames per second, as the others) ! rtpjpegpay ! udpsink; jpegdec uses libjpeg's fast
#              integer inverse DCT by default;
#   GStreamer with jpegdec idct-method=float, the inverse DCT Client's frames are decoded with;
#   ffplay     -vf scale=800:600:flags=neighbor, fed RTP/JPEG by ffmpeg -re at 10 frames per second.
# Each viewer's CPU time (and the X server's) over a 20 s window, divided by the frames in it:
# Client's frames are those the server sent, GStreamer's those that reached its sink, ffplay's
# the 10 per second ffmpeg sends. In a round the viewers run side by side, each under an Xvfb of
# its own, and measure the same 20 s: this machine's speed drifts by a third from one minute to
# the next, so viewers measured in turn would be compared at different speeds.
#
#   bash bench/view/viewing-peers.sh <build directory> [rounds, default 2]   (scripts/bench.sh --with-peers runs 3)
#
# Needs root: every viewer runs in a network namespace of its own (Client binds the fixed ports).
# Prints one line per viewer and round, then the medians and the ratios Client / peer.
set -euo pipefail
build=$(realpath "$1")
rounds=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for tool in Xvfb xdotool xdpyinfo cjpeg gst-launch-1.0 ffmpeg ffplay; do
  command -v "$tool" >/dev/null || { echo "viewing-peers: $tool is not installed" >&2; exit 1; }
done
gst-inspect-1.0 ximagesink >/dev/null 2>&1 || { echo "viewing-peers: ximagesink is missing (gstreamer1.0-x)" >&2; exit 1; }

# Four neighbouring display numbers no other X server holds.
display_free() { [ ! -e "/tmp/.X$1-lock" ] && [ ! -e "/tmp/.X11-unix/X$1" ]; }
display=200
until display_free $display && display_free $((display + 1)) && display_free $((display + 2)) &&
  display_free $((display + 3)); do display=$((display + 1)); done

# libjpeg's encoder with Client's settings (GStreamer's jpegenc writes component ids rtpjpegpay refuses).
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 frame.ppm
cjpeg -quality 20 -baseline -dct float frame.ppm > frame.jpg
echo "frame: 1920x1080, quality 20, $(stat -c %s frame.jpg) bytes"

# The body of one run: it starts inside `unshare -n` in a folder of its own with Xvfb on
# $display, measures from the epoch second $begin for 20 s, and prints
# "<viewer cpu ticks> <xvfb cpu ticks> <frames>" for the window.
cat > viewer.sh <<'EOF'
set -euo pipefail
viewer=$1 build=$2 display=$3 begin=$4
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ip link set lo up
Xvfb ":$display" -screen 0 1920x1080x24 -noreset >/dev/null 2>&1 & xvfb=$!
children=($xvfb)
trap 'kill "${children[@]}" 2>/dev/null || true' EXIT
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
case $viewer in
client)
  "$build/server/client-server" --listen 127.0.0.1 --source send --rate 10 --pause 0 >server.log 2>&1 &
  children+=($!)
  "$build/shell/client" >/dev/null 2>&1 & pid=$!; children+=($pid)
  for _ in $(seq 100); do w=$(xdotool search --onlyvisible --name '^Client$' 2>/dev/null | head -1) && [ -n "$w" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$w" mousemove --window "$w" 348 642 click --repeat 3 1 type --delay 20 127.0.0.1
  xdotool key Tab Down mousemove --window "$w" 644 640 click 1
  frames() { { grep -o 'frames sent [0-9]*' server.log || true; } | tail -1 | awk '{print $3}'; } ;;
gstreamer|gstreamer-float)
  idct=ifast
  [ "$viewer" = gstreamer-float ] && idct=float
  gst-launch-1.0 -v udpsrc port=5600 caps="application/x-rtp,media=video,encoding-name=JPEG,payload=26,clock-rate=90000" ! \
    rtpjpegdepay ! jpegdec idct-method=$idct ! videoscale method=nearest-neighbour ! video/x-raw,width=800,height=600 ! \
    videoconvert ! identity silent=false ! ximagesink sync=false >gst.log 2>&1 & pid=$!; children+=($pid)
  sleep 1
  gst-launch-1.0 -q multifilesrc location=frame.jpg loop=true caps="image/jpeg,framerate=10/1,width=1920,height=1080" ! \
    identity sleep-time=100000 ! rtpjpegpay ! udpsink host=127.0.0.1 port=5600 >/dev/null 2>&1 & children+=($!)
  frames() { grep -c 'last-message = chain' gst.log || true; } ;;
ffplay)
  ffmpeg -nostdin -loglevel error -re -f image2 -loop 1 -framerate 10 -i frame.jpg -c:v copy -f rtp \
    -sdp_file stream.sdp rtp://127.0.0.1:5602 >/dev/null 2>&1 & children+=($!)
  sleep 2
  ffplay -loglevel quiet -protocol_whitelist file,udp,rtp -an -x 800 -y 600 -vf scale=800:600:flags=neighbor \
    -i stream.sdp >/dev/null 2>&1 & pid=$!; children+=($pid)
  start=$(date +%s.%N)
  frames() { awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN {printf "%d", (n - s) * 10}'; } ;;
esac
wait_s=$(awk -v b="$begin" -v n="$(date +%s.%N)" 'BEGIN {printf "%.3f", b - n}')
case $wait_s in -*) echo "the $viewer viewer was set up only after the window began" >&2; exit 1 ;; esac
sleep "$wait_s"
t0=$(ticks "$pid"); x0=$(ticks "$xvfb"); f0=$(frames)
sleep 20
t1=$(ticks "$pid"); x1=$(ticks "$xvfb"); f1=$(frames)
kill -0 "$pid" || { echo "the $viewer viewer ended early" >&2; exit 1; }
echo "$((t1 - t0)) $((x1 - x0)) $((f1 - f0))"
EOF

tick_ms=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN {print 1000 / hz}')
viewers=(client gstreamer gstreamer-float ffplay)
: > results
for round in $(seq "$rounds"); do
  begin=$(( $(date +%s) + 12 ))
  pids=()
  for i in "${!viewers[@]}"; do
    viewer=${viewers[$i]}
    rm -rf "run-$viewer" && mkdir -p "run-$viewer/send" && cp frame.jpg "run-$viewer/" && cp frame.jpg "run-$viewer/send/"
    (cd "run-$viewer" && unshare -n bash ../viewer.sh "$viewer" "$build" $((display + i)) "$begin" >line 2>error) &
    pids+=($!)
  done
  for i in "${!viewers[@]}"; do
    viewer=${viewers[$i]}
    if wait "${pids[$i]}"; then
      read -r cpu xvfb frames <"run-$viewer/line"
      awk -v v="$viewer" -v c="$cpu" -v x="$xvfb" -v f="$frames" -v t="$tick_ms" -v r="$round" \
        'BEGIN {printf "round %d %-15s frames %4d  CPU ms per frame %6.2f  X server ms per frame %5.2f\n", r, v, f, c * t / f, x * t / f}'
      awk -v v="$viewer" -v c="$cpu" -v f="$frames" -v t="$tick_ms" -v r="$round" 'BEGIN {print r, v, c * t / f}' >> results
    else
      echo "round $round $viewer: failed: $(cat "run-$viewer/error")" >&2
    fi
  done
done

python3 - results <<'EOF'
import statistics, sys
per, by_round = {}, {}
for line in open(sys.argv[1]):
    round_, viewer, ms = line.split()
    per.setdefault(viewer, []).append(float(ms))
    by_round.setdefault(round_, {})[viewer] = float(ms)
for viewer, ms in sorted(per.items()):
    print(f"median {viewer:<15} CPU ms per frame {statistics.median(ms):6.2f}")
# Each round's viewers shared one window, so the ratios are taken round by round.
for peer in ("gstreamer", "gstreamer-float", "ffplay"):
    ratios = [r["client"] / r[peer] for r in by_round.values() if "client" in r and r.get(peer)]
    if ratios:
        print(f"ratio Client / {peer}: {statistics.median(ratios):.3f} (rounds {', '.join(f'{x:.3f}' for x in ratios)})")
EOF
