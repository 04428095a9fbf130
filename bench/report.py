#!/usr/bin/env python3
"""Writes BENCHMARKS.md from the JSON files of one suite run (scripts/bench.sh).

Every figure is the median over the repetitions, with the minimum and maximum beside it. Ratios
are taken within one repetition (both sides measured alternately in the same run) and then
summarised the same way. Every sentence written about the results is computed from them; analysis
written by hand belongs in bench/NOTES-<date>.md, which names the commit it refers to.

One function per section of the report; SECTIONS lists them in order. TARGETS holds every target
once: the verdicts and the rows that name a target both read it."""

import json
import statistics
import sys
from pathlib import Path


def benchmarks(folder):
    for path in sorted(Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except json.JSONDecodeError:
            continue  # a program that ended mid-run; bench.sh lists it in failed.txt
        yield from data.get("benchmarks", [])


class Target:
    """A verdict's name (a format string when one target holds for several cases) and its limit."""

    def __init__(self, name, limit, at_least=False):
        self.name, self.limit, self.at_least = name, limit, at_least

    def met(self, value):
        return value >= self.limit if self.at_least else value <= self.limit

    def text(self):
        return f"target at {'least' if self.at_least else 'most'} {self.limit}"


TARGETS = {
    "capture": Target("1. CaptureFrame / bare libjpeg + XShm", 1.15),
    "capture_ffmpeg": Target("1. Client / ffmpeg, process CPU", 0.35),
    "capture_gstreamer": Target("1. Client / GStreamer, process CPU", 0.65),
    "wayland_gstreamer": Target("1. Wayland: Client / GStreamer pipewiresrc, process CPU", 0.65),
    "sharing_cost": Target("1. Wayland on {desktop}: sharing a 60 fps screen, whole desktop CPU-s/s above nobody sharing", 0.04),
    "sharing_age": Target("1. Wayland on {desktop}: oldest picture at its first datagram, ms", 350),
    "send_frame_pacing": Target("2. SendFrame n = {n}, ratio to ideal", 1.01),
    "send_frame_cpu": Target("2. SendFrame n = {n}, CPU / the bare sleep-and-send loop", 1.2),
    "paced_pacing": Target("2. PacedTransmission n = {n}, ratio to ideal", 1.01),
    "paced_pause": Target("2. PacedTransmission n = {n}, shortest pause ms", 10, at_least=True),
    "view": Target("3. frame view / bare decode + stretch", 0.7),
    "viewing_gstreamer": Target("3. viewing: Client / GStreamer, CPU per shown frame", 0.9),
    "viewing_gstreamer_float": Target("3. viewing: Client / GStreamer with the float IDCT, CPU per shown frame", 0.85),
    "hostile_frame_cpu": Target("3. {name}: GUI-thread ms", 250),
    "hostile_frame_memory": Target("3. {name}: peak MiB above idle", 64),
    "burst": Target("4. burst of 200 while blocked: all arrive", 200, at_least=True),
    "sustained_rate": Target("4. largest lossless sustained rate, datagrams/s", 199000, at_least=True),
    "memory_added": Target("5. memory added by {state}, MiB", 30),
    "startup": Target("6. start-up / window with the same controls", 1.1),
    "bound_start_memory": Target("7. Start at the bound alone, peak KiB above idle", 1024),
    "forged_starts_memory": Target("7. 10 s of forged Starts, peak KiB above idle", 10240),
    "hostile_traffic_cpu": Target("7. {name}: GUI-thread ms per hostile frame", 250),
    "flood_shown": Target("7. flood: share of the server's frames shown", 0.99, at_least=True),
    "flood_click": Target("7. flood: slowest click, ms", 200),
    "deactivation": Target("7. endpoint deactivation, slowest ms", 500),
    "latency_median": Target("8. {name} while sending, median ms", 50),
    "latency_slowest": Target("8. {name} while sending, slowest ms", 100),
}


def target(key):
    """The words for a target in a row or column label: "target at most 1.15"."""
    return TARGETS[key].text()


NOT_COUNTERS = ("repetitions", "repetition_index", "threads", "family_index", "per_family_instance_index",
                "iterations")


def load(folder, key):
    """{key(run name): {counter: [value per repetition]}} of every iteration run without error."""
    runs = {}
    for bench in benchmarks(folder):
        if bench.get("run_type") != "iteration" or bench.get("error_occurred"):
            continue
        counters = runs.setdefault(key(bench["run_name"]), {})
        for name, value in bench.items():
            if isinstance(value, (int, float)) and name not in NOT_COUNTERS:
                counters.setdefault(name, []).append(float(value))
            if name == "label" and value:
                counters.setdefault("_labels", []).append(value)
    return runs


def errors(folder):
    return {bench["run_name"].split("/")[0]: bench.get("error_message", "")
            for bench in benchmarks(folder) if bench.get("error_occurred")}


def fmt(values, digits=2):
    if not values:
        return "not measured"
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f} to {max(values):.{digits}f})"


def median(values):
    return statistics.median(values) if values else None


class Report:
    def __init__(self, folder, machine_file):
        self.folder = Path(folder)
        self.machine_file = Path(machine_file)
        self.runs = load(folder, lambda name: name.split("/")[0])
        self.by_args = load(folder, lambda name: name)
        self.errors = errors(folder)
        self.lines = []
        self.verdicts = []

    def get(self, bench, counter):
        return self.runs.get(bench, {}).get(counter, [])

    def say(self, text=""):
        self.lines.append(text)

    def row(self, what, values, digits=2, unit=""):
        self.say(f"| {what} | {fmt(values, digits)}{(' ' + unit) if unit and values else ''} |")

    def not_run(self, bench):
        """Says why bench gave no figures, when it did not; returns whether it said so."""
        if bench in self.errors:
            self.say(f"Not run: {self.errors[bench]}")
            self.say()
            return True
        return False

    def verdict(self, key, values, **case):
        """The verdict on TARGETS[key]; case fills in the name of a target that holds for several."""
        goal = TARGETS[key]
        name = goal.name.format(**case)
        value = median(values)
        if value is None:
            self.verdicts.append((name, "not measured"))
            return
        limit = goal.limit
        spread = f"median {value:.3f} against {limit} (repetitions {min(values):.3f} to {max(values):.3f})"
        if goal.met(value):
            self.verdicts.append((name, f"met: {spread}"))
        else:
            miss = (1 - value / limit) * 100 if goal.at_least else (value / limit - 1) * 100
            self.verdicts.append((name, f"missed by {miss:.0f} %: {spread}"))


def hostile_frame_rows(r):
    """The hostile frames of bench_view: one row per case, and the targets for each."""
    r.say("### Hostile frames")
    r.say()
    r.say("From ShowFrame to the painted area in one thread: its CPU time, and the process's peak "
          "memory (VmHWM, reset before each frame) above its resident size just before.")
    r.say()
    r.say("| frame | file bytes | refused at the header | error boxes | of them stopped at the work bound | "
          "GUI-thread CPU ms | peak above idle MiB |")
    r.say("|---|---|---|---|---|---|---|")
    for key in sorted(k for k in r.by_args if k.startswith("HostileFrame/")):
        name = key.split("/")[1]
        g = lambda c: r.by_args[key].get(c, [])
        r.say(f"| {name} | {fmt(g('file_bytes'), 0)} | {fmt(g('refused_at_header'), 0)} | "
              f"{fmt(g('error_boxes'), 0)} | {fmt(g('stopped_at_work_bound'), 0)} | {fmt(g('gui_cpu_ms'))} | "
              f"{fmt(g('peak_above_idle_mib'), 1)} |")
        r.verdict("hostile_frame_cpu", g("gui_cpu_ms"), name=name)
        r.verdict("hostile_frame_memory", g("peak_above_idle_mib"), name=name)
    r.say()


def compare(what, a_name, a, b_name, b, unit="ms"):
    """A sentence comparing two medians, or nothing when either is missing."""
    ma, mb = median(a), median(b)
    if ma is None or mb is None or mb == 0:
        return None
    return f"{what}: {a_name} {ma:.2f} {unit} against {b_name} {mb:.2f} {unit}, {ma / mb:.2f} times."


def header(r):
    r.say("# Benchmarks")
    r.say()
    r.say("Generated by `bash scripts/bench.sh` (add `--with-peers` for the ffmpeg and GStreamer comparison); "
          "do not edit by hand. Every figure is the median over the repetitions of one run, with the "
          "minimum and maximum in brackets. Ratios compare two things measured alternately in the same "
          "run, so a busy machine weighs on both sides alike. CPU time is the process's own "
          "(all threads); \"X server\" is the CPU time Xvfb spent meanwhile, read from /proc at clock-tick "
          "resolution. Analysis written by hand is in bench/NOTES-*.md, each naming the commit it refers to.")
    r.say()
    r.say("## Machine")
    r.say()
    r.say(r.machine_file.read_text().rstrip())
    r.say()


def program_failures(r):
    failed = r.folder / "failed.txt"
    if not failed.exists() or not failed.read_text().strip():
        return
    r.say("## Benchmark programs that did not finish")
    r.say()
    for line in failed.read_text().splitlines():
        r.say(f"- {line}")
    r.say()


def capture(r):
    r.say("## 1. Capture + cursor + encode of a 1920x1080 frame")
    r.say()
    r.say("Xvfb 1920x1080 with desktop-like content and a cursor. Milliseconds per frame.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("bare MIT-SHM grab, CPU ms", r.get("BM_BareShmGrab", "cpu_ms"))
    r.row("bare MIT-SHM grab, X server ms", r.get("BM_BareShmGrab", "server_cpu_ms"))
    r.row("ScreenSource grab (with cursor), CPU ms", r.get("BM_ScreenSourceGrab", "cpu_ms"))
    r.row("bare libjpeg encode, CPU ms", r.get("BM_BareLibjpegEncode", "cpu_ms"))
    r.row("bare libjpeg encode with the integer DCT (for comparison), CPU ms",
          r.get("BM_BareLibjpegEncodeIntegerDct", "cpu_ms"))
    r.row("JpegEncoder encode, CPU ms", r.get("BM_JpegEncoderEncode", "cpu_ms"))
    r.row("frame bytes", r.get("BM_JpegEncoderEncode", "jpeg_bytes"), 0)
    r.row("bare grab + encode, CPU ms", r.get("BM_CaptureFrameVersusBare", "bare_cpu_ms"))
    r.row("CaptureFrame, CPU ms", r.get("BM_CaptureFrameVersusBare", "full_cpu_ms"))
    r.row(f"**ratio CaptureFrame / bare, CPU** ({target('capture')})", r.get("BM_CaptureFrameVersusBare", "ratio_cpu"), 3)
    r.row("ratio CaptureFrame / bare, wall", r.get("BM_CaptureFrameVersusBare", "ratio_wall"), 3)
    r.say()
    dct = compare("Bare encode, floating-point against integer DCT", "float", r.get("BM_BareLibjpegEncode", "cpu_ms"),
                  "integer", r.get("BM_BareLibjpegEncodeIntegerDct", "cpu_ms"))
    if dct:
        r.say(dct)
        r.say()
    r.verdict("capture", r.get("BM_CaptureFrameVersusBare", "ratio_cpu"))


def peer_failures(r, bench):
    """Names each failure of a peer program that bench gave as a label in this run."""
    for label in sorted(set(r.runs.get(bench, {}).get("_labels", []))):
        r.say(f"Peer failure in this run: {label}")
        r.say()


def capture_peers(r):
    peer = "BM_PeerComparison"
    r.say("### Beside ffmpeg and GStreamer")
    r.say()
    if not r.not_run(peer):
        g = lambda c: r.get(peer, c)
        first = g("client_first")
        r.say("The same screen, each program forced to 4:2:0 at the quality setting whose frame size is "
              "nearest to Client's (found by bisection in the run). A peer's cost per frame is the difference "
              "between a 35-frame and a 5-frame run divided by 30, so its start-up does not count. Commands: "
              "`ffmpeg -f x11grab -draw_mouse 1 -framerate 30 -i :N -fps_mode passthrough -enc_time_base -1 "
              "-pix_fmt yuvj420p -c:v mjpeg -q:v Q`, `gst-launch-1.0 ximagesrc use-damage=false show-pointer=true ! "
              "video/x-raw,framerate=30/1 ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=Q`. "
              f"Repetitions: {len(first)}, Client first in {int(sum(first))} of them.")
        r.say()
        r.say("| figure | Client | ffmpeg | GStreamer |")
        r.say("|---|---|---|---|")
        r.say(f"| quality setting | 20 | {fmt(g('ffmpeg_quality'), 0)} | {fmt(g('gstreamer_quality'), 0)} |")
        r.say(f"| frame bytes | {fmt(g('client_bytes'), 0)} | {fmt(g('ffmpeg_bytes'), 0)} | {fmt(g('gstreamer_bytes'), 0)} |")
        r.say(f"| process CPU ms per frame | {fmt(g('client_cpu_ms'))} | {fmt(g('ffmpeg_cpu_ms'))} | {fmt(g('gstreamer_cpu_ms'))} |")
        r.say(f"| X server CPU ms per frame | {fmt(g('client_srv_ms'))} | {fmt(g('ffmpeg_srv_ms'))} | {fmt(g('gstreamer_srv_ms'))} |")
        r.say(f"| **ratio Client / peer, process CPU** | | {fmt(g('ratio_cpu_ffmpeg'), 3)} | {fmt(g('ratio_cpu_gstreamer'), 3)} |")
        r.say(f"| ratio Client / peer, process + X server | | {fmt(g('ratio_total_ffmpeg'), 3)} | {fmt(g('ratio_total_gstreamer'), 3)} |")
        r.say()
        peer_failures(r, peer)
    r.verdict("capture_ffmpeg", r.get(peer, "ratio_cpu_ffmpeg"))
    r.verdict("capture_gstreamer", r.get(peer, "ratio_cpu_gstreamer"))


def not_measured_reason(r, desktop):
    """Why bench.sh could not stand that desktop up, or None when it could."""
    path = r.folder / f"not-measured-{desktop}.txt"
    return path.read_text().strip() if path.exists() else None


def not_measured(r, desktop):
    """Says why the benchmarks of that desktop gave no figures, when bench.sh could not stand it up."""
    reason = not_measured_reason(r, desktop)
    if reason is None:
        return False
    r.say(f"Not measured: {reason}")
    r.say()
    return True


def wayland_capture(r):
    grant, capture, peer = "BM_PortalGrantAndFirstFrame", "BM_PortalCaptureFrameVersusBare", "BM_PipewiresrcComparison"
    r.say("### On Wayland: from the screen-cast portal's stream")
    r.say()
    if not not_measured(r, "wayland"):
        r.say("bench/wayland on a headless sway (software rendering, xdg-desktop-portal-wlr, PipeWire in shared "
              "memory, BGRx) whose screen a full-screen window changes every 100 ms. Client captures every "
              "200 ms, as a tick would; the stream's own work between captures counts in its CPU.")
        r.say()
        r.say("| figure | median (min to max) |")
        r.say("|---|---|")
        r.row("asking the portal to its grant, ms", r.get(grant, "ask_to_grant_ms"), 1)
        r.row("grant to the first frame, ms", r.get(grant, "grant_to_first_frame_ms"), 1)
        r.row("bare libjpeg encode of the stream's picture, CPU ms", r.get(capture, "bare_encode_cpu_ms"))
        r.row("CaptureFrame from the stream, CPU ms", r.get(capture, "capture_frame_cpu_ms"))
        r.row("ratio CaptureFrame / bare, CPU", r.get(capture, "ratio_cpu"), 3)
        r.row("frame bytes", r.get(capture, "frame_bytes"), 0)
        r.say()
        r.say("Beside GStreamer doing the same job from a stream of the same portal, granted to it by "
              "tests/wayland/desktop's portal-probe: `gst-launch-1.0 pipewiresrc fd=3 path=NODE num-buffers=N ! "
              "videoconvert ! video/x-raw,format=I420 ! jpegenc quality=20 ! fakesink`, every frame the stream "
              "delivers encoded, same screen and size. Its cost per frame is the difference between a 25-frame "
              "and a 5-frame run divided by 20, so its start-up and the portal's grant do not count; its process "
              "CPU includes portal-probe's. Client is measured over 20 captures in the same iteration, first in "
              "every other one.")
        r.say()
        if not r.not_run(peer):
            g = lambda c: r.get(peer, c)
            r.say("| figure | Client | GStreamer pipewiresrc |")
            r.say("|---|---|---|")
            r.say("| quality setting | 20 | 20 |")
            r.say(f"| process CPU ms per frame | {fmt(g('client_cpu_ms'))} | {fmt(g('gstreamer_cpu_ms'))} |")
            r.say(f"| **ratio Client / GStreamer, process CPU** ({target('wayland_gstreamer')}) | "
                  f"{fmt(g('ratio_cpu_gstreamer'), 3)} | |")
            r.say()
            peer_failures(r, peer)
    r.verdict("wayland_gstreamer", r.get(peer, "ratio_cpu_gstreamer"))


def gnome_share(r):
    b = "BM_GnomeShare"
    r.say("### On GNOME: from Start to its Screen Share dialog, and on to the first frame")
    r.say()
    if not_measured(r, "gnome") or r.not_run(b):
        return
    r.say("bench/wayland's bench_gnome_share on a headless GNOME 43 (gnome-shell with mutter, "
          "xdg-desktop-portal-gnome), each repetition a run of its own. Start is the capture's first ask of the "
          "portal; the dialog is seen through AT-SPI (tests/wayland/desktop/answer-gnome-share-dialog.py) by a "
          "look that ends after it came: it came within the window given before that. Share is timed as it "
          "is pressed; the second Start is in the same run, served without a dialog.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("Start to the dialog seen, ms", r.get(b, "start_to_dialog_ms"), 1)
    r.row("window it came within, before it was seen, ms", r.get(b, "dialog_seen_within_ms"), 1)
    r.row("Share pressed to the first frame, ms", r.get(b, "share_to_first_frame_ms"), 1)
    r.row("second Start to its first frame, ms", r.get(b, "second_start_to_first_frame_ms"), 1)
    r.say()


def wayland_sharing(r):
    """What sharing a 60 fps screen costs each desktop, and how old the pictures sent are."""
    r.say("### On Wayland: what sharing a 60 fps screen costs the desktop")
    r.say()
    r.say("bench/wayland's bench_sharing_cost on a headless desktop of its own whose whole screen "
          "tests/wayland/desktop's stamped-animator redraws at every frame the compositor asks for (60 a second), "
          "stamping its draw time into each picture. CPU-s/s of every process of the desktop (compositor, "
          "PipeWire, WirePlumber, the portals, the animator, the benchmark) over 15 s while nobody shares, then, "
          "in the same repetition, over 15 s while Client's capture runs as its ticks do (a frame a second, "
          "encoded and sent as paced records to a loopback socket). The age of a picture is the time from its "
          "drawing to its frame's first datagram; the pictures a second are those the stream delivered meanwhile. "
          "Then, against an idle phase of its own, a stream taken once a second and nothing more: what one "
          "picture a second costs the desktop besides the benchmark.")
    r.say()
    for desktop, name in (("sway_norefresh", "sway (xdg-desktop-portal-wlr), an output without a refresh rate"),
                          ("sway_60hz", "sway (xdg-desktop-portal-wlr), a 60 Hz output"),
                          ("gnome", "GNOME (mutter), a 60 Hz output")):
        b = f"SharingCost_{desktop}"
        g = lambda c: r.get(b, c)
        r.say(f"#### {name}")
        r.say()
        if not_measured(r, f"sharing-{desktop}") or r.not_run(b):
            r.verdict("sharing_cost", [], desktop=desktop)
            r.verdict("sharing_age", [], desktop=desktop)
            continue
        r.say("| figure | median (min to max) |")
        r.say("|---|---|")
        r.row("whole desktop, nobody shares, CPU-s/s", g("idle_desktop_cpu"), 3)
        r.row("whole desktop, Client shares, CPU-s/s", g("sharing_desktop_cpu"), 3)
        r.row(f"**whole desktop, more while Client shares, CPU-s/s** ({target('sharing_cost')})", g("extra_desktop_cpu"), 3)
        r.row("compositor alone, nobody shares, CPU-s/s", g("idle_compositor_cpu"), 3)
        r.row("compositor alone, Client shares, CPU-s/s", g("sharing_compositor_cpu"), 3)
        r.row("of that more, Client's own process, CPU-s/s", g("client_cpu"), 3)
        r.row("pictures a second the stream delivers", g("delivered_per_second"), 1)
        r.row("one picture a second, more than nobody sharing, CPU-s/s", g("one_picture_cpu"), 3)
        r.row("more while Client shares, in pictures a second's cost", g("extra_per_one_picture"), 2)
        r.row("frames sent in 15 s", g("frames_sent"), 0)
        r.row("frame KiB", g("frame_kib"), 0)
        ages = (g("age_min_ms"), g("age_median_ms"), g("age_max_ms"))
        if all(ages):
            r.say(f"| age of the picture at its first datagram, ms: least, median, most ({target('sharing_age')}) | "
                  f"{min(ages[0]):.0f}, {median(ages[1]):.0f}, {max(ages[2]):.0f} |")
        r.say()
        r.verdict("sharing_cost", g("extra_desktop_cpu"), desktop=desktop)
        r.verdict("sharing_age", g("age_max_ms"), desktop=desktop)


def pacing_run(r, bench, n):
    """The counters of bench's run at n chunks."""
    key = next((k for k in r.by_args if k.startswith(f"{bench}/{n}/")), None)
    return r.by_args.get(key, {})


def pacing_row(r, bench, n, *more):
    """Says the row of bench's run at n chunks in a table of frame time, ratio to ideal, shortest
    pause and CPU, with more cells after them; returns the run's counters."""
    values = pacing_run(r, bench, n)
    r.say(f"| {n} | {fmt(values.get('real_time', []))} | {fmt(values.get('ratio_to_ideal', []), 4)} | "
          f"{fmt(values.get('shortest_pause_ms', []), 3)} | {fmt(values.get('cpu_ms_per_frame', []), 3)} |" +
          "".join(f" {cell} |" for cell in more))
    return values


def transmit(r):
    r.say("## 2. SendFrame of n chunks against 20 x n ms")
    r.say()
    r.say("Wall time of SendFrame to a loopback socket with the precise sleeper, divided by its ideal "
          "(the pauses alone), and the processor time of the sending thread per frame. Beside it, in the "
          "same run, the bare loop: the same records sent with sendto from a plain UDP socket, each chunk "
          "between clock_nanosleep pauses; the ratio pairs the repetitions of the two in order.")
    r.say()
    r.say(f"| n | SendFrame ms | ratio to ideal ({target('send_frame_pacing')}) | shortest pause of a chunk, ms | "
          f"CPU ms per frame | bare loop, CPU ms per frame | CPU / bare loop ({target('send_frame_cpu')} at n = 62) |")
    r.say("|---|---|---|---|---|---|---|")
    for n in (1, 10, 62, 150):
        bare = pacing_run(r, "BM_BareSleepAndSend", n).get("cpu_ms_per_frame", [])
        cpu = pacing_run(r, "BM_SendFrame", n).get("cpu_ms_per_frame", [])
        to_bare = [a / b for a, b in zip(cpu, bare) if b > 0]
        values = pacing_row(r, "BM_SendFrame", n, fmt(bare, 3), fmt(to_bare, 3))
        r.verdict("send_frame_pacing", values.get("ratio_to_ideal", []), n=n)
        if n == 62:
            r.verdict("send_frame_cpu", to_bare, n=n)
    r.say()
    r.say("The same frames through the PacedTransmission the window sends with, one after the other; the "
          "processor time is the transmission thread's own.")
    r.say()
    r.say(f"| n | frame ms | ratio to ideal ({target('paced_pacing')}) | shortest pause of a chunk, ms "
          f"({target('paced_pause')}) | "
          "CPU ms per frame, sending thread |")
    r.say("|---|---|---|---|---|")
    for n in (1, 62, 150):
        values = pacing_row(r, "BM_PacedTransmission", n)
        if n in (62, 150):
            r.verdict("paced_pacing", values.get("ratio_to_ideal", []), n=n)
            r.verdict("paced_pause", values.get("shortest_pause_ms", []), n=n)
    r.say()
    def pause_runs(bare):
        return {ms: r.by_args.get(f"BM_ChunkPause/pause_ms:{ms}/bare:{bare}/iterations:100/real_time", {})
                for ms in (10, 20)}
    sleepers = (("the sleeper", pause_runs(0)), ("a bare sleep_for", pause_runs(1)))
    r.say("| a pause, then a chunk's SendToServer | " +
          " | ".join(f"{ms} ms, {name}" for name, _ in sleepers for ms in (10, 20)) + " |")
    r.say("|---|" + "---|" * (2 * len(sleepers)))
    for what, counter, digits in (("timer slack of the sleeping thread, ns", "timer_slack_ns", 0),
                                  ("pause ends late by, µs", "late_us", 1),
                                  ("processor time of the pause, µs", "cpu_us", 1),
                                  ("processor time of the send after it, µs", "send_cpu_us", 1)):
        r.say(f"| {what} | " + " | ".join(fmt(runs[ms].get(counter, []), digits)
                                          for _, runs in sleepers for ms in (10, 20)) + " |")
    r.say()
    for name, runs in sleepers:
        short, long_ = (median(runs[ms].get("cpu_us", [])) for ms in (10, 20))
        send_cpu = median(runs[20].get("send_cpu_us", []))
        if None in (short, long_, send_cpu):
            continue
        # A frame of 62 chunks sleeps 10 ms before the first, 20 ms between two, 10 ms after the last,
        # and each pause is followed by a send (every chunk, then the first Stop).
        floor = (2 * short + 61 * long_ + 63 * send_cpu) / 1e3
        r.say(f"From these medians, the 63 pauses of a 62-chunk frame with {name} and the 63 sends right "
              f"after them cost about {floor:.2f} ms of processor time on this machine.")
        r.say()
    r.say("| SendToServer of one record | µs |")
    r.say("|---|---|")
    r.row("numeric host", r.get("BM_SendToServerNumericHost", "real_time"))
    r.row("host name from /etc/hosts", r.get("BM_SendToServerHostsFileName", "real_time"))
    r.say()


def view(r):
    v = "FrameViewVersusBare"
    r.say("## 3. Frame view: ShowFrame to the painted 800x600 area")
    r.say()
    r.say("A 1920x1080 desktop frame at quality 20. Client: ShowFrame, then a synchronous repaint of the "
          "picture area (offscreen platform). Bare: libjpeg decodes every row into a buffer kept across "
          "frames, then a nearest-neighbour stretch to 800x600.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("header parse at ShowFrame, ns", r.get("HeaderParse", "real_time"), 0)
    r.row("plain libjpeg full decode (new buffer each time), ms", r.get("LibjpegFullDecode", "real_time"))
    r.row("DecodeStretched alone, ms", r.get("DecodeAndStretchTo800x600", "real_time"))
    r.row("bare decode + stretch, CPU ms", r.get(v, "bare_cpu_ms"))
    r.row("ShowFrame to painted area, CPU ms", r.get(v, "view_cpu_ms"))
    r.row(f"**ratio view / bare, CPU** ({target('view')})", r.get(v, "ratio_cpu"), 3)
    r.row("ratio view / bare, wall", r.get(v, "ratio_wall"), 3)
    r.say()
    r.say("The same frame stage by stage (bench/view/ViewStagesBench.cpp), each alone:")
    r.say()
    r.say("| stage | ms |")
    r.say("|---|---|")
    r.row("libjpeg's entropy decode (the coefficients of the whole picture)", r.get("StageEntropyDecode", "real_time"))
    r.row("entropy decode + float inverse DCT (the component planes)", r.get("StageInverseDct", "real_time"))
    r.row("the same + upsampling and colour of every pixel (RGB rows)", r.get("StageColourEveryPixel", "real_time"))
    r.row("DecodeStretched: the planes, then only the shown pixels", r.get("StageDecodeStretched", "real_time"))
    r.row("paint of the decoded 800x600 picture", r.get("StagePaint", "real_time"), 3)
    r.say()
    r.verdict("view", r.get(v, "ratio_cpu"))


def viewing_rounds(folder):
    """{viewer: [(round, cpu ms per frame, X server ms per frame)]} from viewing-peers.txt, or None."""
    path = Path(folder) / "viewing-peers.txt"
    if not path.exists():
        return None
    rounds = {}
    for line in path.read_text().splitlines():
        words = line.split()
        # round N VIEWER frames F CPU ms per frame C X server ms per frame X
        if len(words) == 16 and words[0] == "round":
            rounds.setdefault(words[2], []).append((int(words[1]), float(words[9]), float(words[15])))
    return rounds


def viewing_peers(r):
    r.say("### The viewing side beside GStreamer and ffplay")
    r.say()
    rounds = viewing_rounds(r.folder)
    if not rounds or "client" not in rounds:
        r.say("Not run: it runs with `--with-peers` (bench/view/viewing-peers.sh)." if rounds is None
              else "Not run: bench/view/viewing-peers.sh gave no figures for Client in this run.")
        r.say()
        r.verdict("viewing_gstreamer", [])
        r.verdict("viewing_gstreamer_float", [])
        return
    r.say("One 1920x1080 quality-20 frame sent over loopback about 10 times a second and shown at 800x600 "
          "by each viewer in a network namespace and under an Xvfb of its own, all four side by side over "
          "the same 20 s of each round: Client in \"Server To Client\" fed by the stand-in server; "
          "GStreamer `udpsrc ! rtpjpegdepay ! jpegdec ! videoscale method=nearest-neighbour ! 800x600 ! "
          "videoconvert ! ximagesink` fed by `rtpjpegpay`, with jpegdec's default (libjpeg's fast integer "
          "inverse DCT) and with `idct-method=float` (the inverse DCT Client's frames are decoded with); "
          "ffplay with `-vf scale=800:600:flags=neighbor` fed RTP by ffmpeg. The ratios are taken round "
          "by round.")
    r.say()
    viewers = [v for v in ("client", "gstreamer", "gstreamer-float", "ffplay") if v in rounds]
    r.say("| figure | " + " | ".join(viewers) + " |")
    r.say("|" + "---|" * (len(viewers) + 1))
    r.say("| CPU ms per shown frame | " + " | ".join(fmt([c for _, c, _ in rounds[v]]) for v in viewers) + " |")
    r.say("| X server ms per shown frame | " + " | ".join(fmt([x for _, _, x in rounds[v]]) for v in viewers) + " |")
    client = {n: c for n, c, _ in rounds["client"]}
    ratios = {v: [client[n] / c for n, c, _ in rounds[v] if n in client and c > 0] for v in viewers if v != "client"}
    r.say("| **ratio Client / viewer, CPU** | | " + " | ".join(fmt(ratios[v], 3) for v in viewers if v != "client") + " |")
    r.say()
    r.verdict("viewing_gstreamer", ratios.get("gstreamer", []))
    r.verdict("viewing_gstreamer_float", ratios.get("gstreamer-float", []))


def receive(r):
    r.say("## 4. Receive")
    r.say()
    r.say("The endpoint (listener thread, bounded queue, 4 MiB receive buffer), recognition and frame "
          "reassembly, fed from a loopback socket.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("burst of 200 datagrams, owner thread blocked 1 s: arrived", r.get("BM_BurstWhileOwnerBlocked", "arrived"), 0)
    r.row("of that burst, frames completed", r.get("BM_BurstWhileOwnerBlocked", "frame_shown"), 0)
    s = "BM_SustainedRateWithoutLoss"
    r.row("**largest lossless sustained rate, datagrams/s**", r.get(s, "lossless_dgram_per_s"), 0)
    r.row("the same in 1080p frames/s (66 datagrams each)", r.get(s, "lossless_1080p_fps"), 0)
    r.row("the same in Mbit/s", r.get(s, "lossless_mbit_per_s"), 0)
    r.row("next step: offered datagrams/s", r.get(s, "first_loss_offered"), 0)
    r.row("next step: sent datagrams/s", r.get(s, "first_loss_achieved"), 0)
    r.row("next step: fraction lost", r.get(s, "first_loss_fraction"), 3)
    r.row("recognition + reassembly of one 66-datagram frame in memory, in order, µs",
          r.by_args.get("BM_RecogniseAndReassemble/reordered:0", {}).get("us_per_frame", []), 1)
    r.row("the same with every second chunk late, µs",
          r.by_args.get("BM_RecogniseAndReassemble/reordered:1", {}).get("us_per_frame", []), 1)
    for name, arg in (("frames sent at once", 0), ("one datagram every 100 µs", 1)):
        run = r.by_args.get(f"BM_CpuPerDatagram/paced:{arg}/iterations:100/real_time", {})
        r.row(f"processor time per datagram, {name}: listener thread, µs", run.get("listener_us_per_datagram", []), 2)
        r.row("the same: owner thread (recognition, reassembly, its wake-ups), µs", run.get("owner_us_per_datagram", []), 2)
    r.say()
    r.say("Rates offered: 5k, 10k, 20k, 40k, 60k, 80k, 100k, 130k, 160k, 200k, 250k, 300k, 400k, 500k "
          "datagrams/s, 0.5 s each, in 1 ms batches of whole frames from three sending threads (on "
          "loopback a sender's own system call carries the datagram through the receive path, so one "
          "sending thread tops out near 130k a second); the first step with any loss ends the climb.")
    r.say()
    r.verdict("burst", r.get("BM_BurstWhileOwnerBlocked", "arrived"))
    r.verdict("sustained_rate", r.get(s, "lossless_dgram_per_s"))


def memory(r):
    r.say("## 5. Memory of the real program")
    r.say()
    r.say("build/shell/client under a private 1920x1080 Xvfb in its own network namespace, driven with "
          "xdotool; peak resident memory (VmHWM) after 8 s in each state. Sending: its screen to the stand-in "
          "server. Viewing: the stand-in server's 1080p desktop frames at 10 per second.")
    r.say()
    r.say("| state | VmHWM MiB | frames |")
    r.say("|---|---|---|")
    r.say(f"| idle window | {fmt(r.get('BM_MemoryIdle', 'hwm_mib'), 1)} | |")
    r.say(f"| sending 1080p | {fmt(r.get('BM_MemorySending', 'hwm_mib'), 1)} | "
          f"{fmt(r.get('BM_MemorySending', 'frames_received_by_server'), 0)} received by the server |")
    r.say(f"| viewing 1080p at 10 fps | {fmt(r.get('BM_MemoryViewing', 'hwm_mib'), 1)} | "
          f"{fmt(r.get('BM_MemoryViewing', 'frames_sent_by_server'), 0)} sent by the server |")
    idle = median(r.get("BM_MemoryIdle", "hwm_mib"))
    for state, bench in (("sending", "BM_MemorySending"), ("viewing", "BM_MemoryViewing")):
        added = [v - idle for v in r.get(bench, "hwm_mib")] if idle is not None else []
        r.say(f"| added by {state} (to the idle median) | {fmt(added, 1)} | |")
        r.verdict("memory_added", added, state=state)
    r.say()


def startup(r):
    b = "BM_StartUp"
    r.say("## 6. Start-up: exec to the window mapped")
    r.say()
    r.say("In turn with two Qt Widgets programs, 10 starts of each per repetition, under the same Xvfb; the "
          "time from just before exec to the MapNotify of its window. Minimal: one empty 825x665 window. "
          "Same controls: a window of that size with two labelled buttons, an edit, a drop-down list and a "
          "raised panel, placed as Client places them.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("Client, ms", r.get(b, "client_ms"), 1)
    r.row("minimal Qt window, ms", r.get(b, "minimal_ms"), 1)
    r.row("Qt window with the same controls, ms", r.get(b, "controls_ms"), 1)
    r.row("ratio Client / minimal window", r.get(b, "ratio"), 3)
    r.row(f"**ratio Client / window with the same controls** ({target('startup')})", r.get(b, "ratio_controls"), 3)
    r.say()
    controls = compare("Cost of the controls alone", "same-controls window", r.get(b, "controls_ms"),
                       "minimal window", r.get(b, "minimal_ms"))
    if controls:
        r.say(controls)
        r.say()
    r.verdict("startup", r.get(b, "ratio_controls"))


def window_latency(r):
    r.say("## 8. The window while it sends 1080p frames of about 150 chunks")
    r.say()
    r.say("Client sends a busy 1920x1080 screen to a socket on the server's port. Expose: a small window "
          "of another client over the picture area is unmapped, until the area is repainted. Stop: from "
          "the X server taking the button release of a click on Stop (XTEST) until Stop is drawn disabled. Samples at random moments "
          "of the frames; median and slowest of one run each.")
    r.say()
    r.say("| figure | expose to repainted | click on Stop to drawn disabled |")
    r.say("|---|---|---|")
    for what, counter, digits in (("samples", "samples", 0), (f"median, ms ({target('latency_median')})", "median_ms", 1),
                                  (f"slowest, ms ({target('latency_slowest')})", "max_ms", 1),
                                  ("chunks per frame", "chunks_per_frame", 0)):
        r.say(f"| {what} | {fmt(r.get('BM_ExposeWhileSending', counter), digits)} | "
              f"{fmt(r.get('BM_StopWhileSending', counter), digits)} |")
    r.say()
    for name, bench in (("expose", "BM_ExposeWhileSending"), ("click on Stop", "BM_StopWhileSending")):
        r.not_run(bench)
        r.verdict("latency_median", r.get(bench, "median_ms"), name=name)
        r.verdict("latency_slowest", r.get(bench, "max_ms"), name=name)


def hostile_traffic(r):
    r.say("## 7. Hostile traffic at the viewing window")
    r.say()
    r.say("bench/hostile: the main window in \"Server To Client\" (Qt offscreen) against a loopback server. "
          "Peak memory is VmHWM above the resident size just before the case, after one 1080p frame was shown; "
          "GUI-thread time is the CPU of the window's thread over the case divided by its hostile frames.")
    r.say()
    r.say("| case | peak KiB above idle | GUI-thread ms per hostile frame | valid frame shown after |")
    r.say("|---|---|---|---|")
    for name, what in (("StartAtTheBoundAlone", "one Start at the bound (64 MiB), nothing after it"),
                       ("ForgedStarts", "Starts at the bound, 1000 per second for 10 s")):
        r.say(f"| {what} | {fmt(r.get(name, 'peak_kib_above_idle'), 0)} | "
              f"{fmt(r.get(name, 'gui_ms_per_hostile_frame'), 3)} | {fmt(r.get(name, 'next_frame_shown'), 0)} |")
    r.say()
    f = "FloodWhileServerSends1080p"
    r.say("Flood: 127.0.0.2 sends 640x480 frames as fast as loopback takes them for 30 s while the server "
          "sends two alternating 1080p desktop frames at 5 per second; a click is posted to a button of the "
          "window every 500 ms.")
    r.say()
    r.say("| figure | median (min to max) |")
    r.say("|---|---|")
    r.row("server frames sent", r.get(f, "server_frames_sent"), 0)
    r.row("server frames shown", r.get(f, "server_frames_shown"), 0)
    r.row(f"**share shown** ({target('flood_shown')})", r.get(f, "shown_fraction"), 3)
    r.row("stranger's frames shown", r.get(f, "stranger_frames_shown"), 0)
    r.row("stranger's datagrams per second", r.get(f, "stranger_datagrams_per_s"), 0)
    r.row(f"**slowest click, ms** ({target('flood_click')})", r.get(f, "slowest_click_ms"), 0)
    r.row("clicks posted", r.get(f, "clicks"), 0)
    r.row("clicks never answered", r.get(f, "clicks_unanswered"), 0)
    r.row("datagrams the endpoint's queue dropped", r.get(f, "endpoint_dropped"), 0)
    r.row("1080p frame, KiB", r.get(f, "frame_kib"), 0)
    r.row("endpoint deactivation, mean ms", r.get("Deactivation", "deactivation_ms_mean"), 3)
    r.row("endpoint deactivation, slowest of 200, ms", r.get("Deactivation", "deactivation_ms_slowest"), 3)
    r.say()
    r.verdict("bound_start_memory", r.get("StartAtTheBoundAlone", "peak_kib_above_idle"))
    r.verdict("forged_starts_memory", r.get("ForgedStarts", "peak_kib_above_idle"))
    for name in ("StartAtTheBoundAlone", "ForgedStarts"):
        r.verdict("hostile_traffic_cpu", r.get(name, "gui_ms_per_hostile_frame"), name=name)
    r.verdict("flood_shown", r.get(f, "shown_fraction"))
    r.verdict("flood_click", r.get(f, "slowest_click_ms"))
    r.verdict("deactivation", r.get("Deactivation", "deactivation_ms_slowest"))


def targets(r):
    r.say("## Targets")
    r.say()
    r.say("| target | result |")
    r.say("|---|---|")
    for name, result in r.verdicts:
        r.say(f"| {name} | {result} |")
    r.say()


def closing(r):
    missed = [(t, res) for t, res in r.verdicts if res.startswith("missed")]
    unmeasured = [t for t, res in r.verdicts if res == "not measured"]
    met = len(r.verdicts) - len(missed) - len(unmeasured)
    r.say("## Closing note")
    r.say()
    r.say(f"Of {len(r.verdicts)} targets, {met} met, {len(missed)} missed and {len(unmeasured)} not measured in this run.")
    for name, result in missed:
        r.say(f"- {name}: {result}.")
    if unmeasured:
        r.say(f"- Not measured: {'; '.join(unmeasured)}.")
    r.say()
    r.say(gnome_share_line(r))
    r.say()


def gnome_share_line(r):
    """The closing note's line on GNOME's way to sharing, which has no target."""
    b = "BM_GnomeShare"
    dialog = median(r.get(b, "start_to_dialog_ms"))
    if dialog is None:
        reason = not_measured_reason(r, "gnome")
        if reason is None:
            reason = r.errors.get(b, "bench_gnome_share gave no figures")
        return f"Start to GNOME's Screen Share dialog: not measured: {reason}."
    return (f"Start to GNOME's Screen Share dialog: {dialog:.0f} ms (median; seen through AT-SPI, having come within the "
            f"{median(r.get(b, 'dialog_seen_within_ms')):.0f} ms before); Share to the first frame "
            f"{median(r.get(b, 'share_to_first_frame_ms')):.0f} ms; a second Start to its first frame, without a dialog, "
            f"{median(r.get(b, 'second_start_to_first_frame_ms')):.0f} ms.")


def reproducing(r):
    r.say("## Reproducing")
    r.say()
    r.say("    bash scripts/bench.sh --with-peers    # as root: installs ffmpeg and GStreamer, needs a network namespace")
    r.say()
    r.say("It installs the build packages, builds the `benchmarks` target (RelWithDebInfo, as the program is "
          "built), runs every program in bench/ with `--benchmark_repetitions` (5 by default, "
          "`--repetitions N` to change) and writes this file. The raw JSON of the run is kept in the build "
          "folder's bench-results/. One program alone: `build-bench/bench/view/bench_view` and so on.")


SECTIONS = [header, program_failures, capture, capture_peers, wayland_capture, gnome_share, wayland_sharing, transmit, view, viewing_peers, hostile_frame_rows, receive, memory, startup,
            hostile_traffic, window_latency, targets, closing, reproducing]


def main(folder, machine_file):
    r = Report(folder, machine_file)
    for section in SECTIONS:
        section(r)
    print("\n".join(r.lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
