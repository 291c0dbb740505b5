#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""hv5tool.exe, hv5panel.exe and hv5plot.exe as a Windows user meets them:
under Wine on a virtual X display (Xvfb, no window manager) against hv5sim
on a pseudo-terminal that Wine's registry maps to COM1 (and COM12).

Each window appears with its designed title and client size within 60 s (the
start-up time is printed); hv5tool's Odczyt fills Kp, Ti, Td and Tp; a COM
name with no device gives an error box captioned "hv5tool", then the port
list, whose Cancel ends it with a non-zero status; hv5panel's
Odczytaj shows the set temperature, Start logs to temp.log in Windows-1250
with CR LF; both close through their closing question. hv5plot's --export
writes a PNG of a two-hour log (its signature, the size asked for, the
trace drawn) and an SVG of it (well-formed, an <svg> root of the size asked
for, the trace as a line of many points, and drawn by librsvg the same
picture as the PNG: the trace's pixels at the same places), and its window
shows the log's trace, and closes; its --export of a workbook is read back
by LibreOffice (dates, numbers, an empty cell for a failed reading, the
figures). Each window program carries its icon
(IDI_ICON1, every size), and under Wine's own window frame hv5plot's title
bar shows it as its SVG draws it.

The windows are driven as a person would, with xdotool (clicks, keys),
xclip (an edit's text through the clipboard), xwininfo (sizes) and import
(screenshots, when HV5_SHOTS names a folder).

Ports are mapped only by scripts/wine.sh --map-com1, which checks the
dosdevices link before the first frame: Wine points a hand-made link back at
the machine's /dev/ttyS0 whenever its server starts.

  smoke.py --root SOURCE_DIR --sim HV5SIM --windows-build BUILD_DIR

HV5_SIM, when set, names the simulator in place of --sim. Exits 0 when every
check holds, 1 at the first that does not (after cleaning up).
"""

import argparse
import math
import xml.etree.ElementTree as ElementTree
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time


class TCheckFailed(Exception):
    pass


def Fail(what):
    raise TCheckFailed(what)


def ExpectEq(what, actual, expected):
    if actual != expected:
        Fail(f"{what}: {actual!r}, expected {expected!r}")
    print(f"ok: {what} = {actual!r}", flush=True)


def IsCharacterDevice(path):
    try:
        return stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


class TWindows:
    """Wine, hv5sim and the X display of one run, and the steps on them."""

    def __init__(self, root, sim, work):
        self.root = root
        self.sim = sim
        self.work = work
        self.wine = ["bash", os.path.join(root, "scripts", "wine.sh")]
        self.simProcess = None
        self.xvfb = None
        self.program = None
        self.mapped = False
        self.decorated = False
        self.exitStatus = None
        self.env = dict(os.environ)

    def Prefix(self):
        """The Wine prefix's folder (wine.sh makes the prefix on its first use)."""
        return self.Run(self.wine + ["--prefix"]).strip()

    def Run(self, command, **options):
        return subprocess.run(command, env=self.env, check=True, stdout=subprocess.PIPE,
                              text=True, **options).stdout

    # --- the display -------------------------------------------------------

    def StartXvfb(self):
        """Xvfb on a display number it picks itself (-displayfd), ready for clients."""
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        # It writes the number once it listens, or closes the pipe as it fails.
        with os.fdopen(read) as pipe:
            ready, _, _ = select.select([pipe], [], [], 10)
            number = pipe.readline().strip() if ready else ""
        if not number.isdigit():
            Fail("Xvfb took no display")
        self.env["DISPLAY"] = f":{number}"

    # --- the simulator -----------------------------------------------------

    def StartSim(self, *options):
        """A fresh hv5sim (a reopened pty that kept its settings makes Wine's SetCommState fail),
        its device mapped to COM1 and COM12 and checked by wine.sh."""
        self.StopSim()
        if not os.access(self.sim, os.X_OK):
            Fail(f"no simulator {self.sim} (bash scripts/test.sh builds it)")
        output = os.path.join(self.work, "sim.out")
        with open(output, "w") as out:
            self.simProcess = subprocess.Popen([self.sim, *options], stdout=out,
                                               stderr=subprocess.STDOUT)
        pty = ""
        for _ in range(50):
            with open(output) as out:
                pty = out.readline().strip()
            if pty or self.simProcess.poll() is not None:
                break
            time.sleep(0.1)
        if not IsCharacterDevice(pty):
            with open(output) as out:
                Fail(f"hv5sim gave no pseudo-terminal: {out.read()!r}")
        self.mapped = True
        subprocess.run(self.wine + ["--map-com1", pty, "COM12"], env=self.env, check=True)

    def StopSim(self):
        if self.simProcess is not None:
            self.simProcess.terminate()
            self.simProcess.wait()
            self.simProcess = None

    # --- the windows -------------------------------------------------------

    def Xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def WaitWindow(self, pattern, seconds=30):
        """The id of a visible window whose name matches; None after the time. xdotool matches in
        the C locale, so a pattern stands ".*" for each Polish letter."""
        for _ in range(seconds * 10):
            ids = self.Xdotool("search", "--onlyvisible", "--name", pattern).split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        return None

    def Click(self, window, x, y):
        self.Xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def Geometry(self, window):
        info = self.Run(["xwininfo", "-id", window])
        width = re.search(r"Width:\s*(\d+)", info).group(1)
        height = re.search(r"Height:\s*(\d+)", info).group(1)
        return int(width), int(height)

    def Press(self, box, n=1):
        """Presses a message box's button, counted from the right (1: OK, or No of Yes/No; 2: Yes).
        Under Wine without a window manager a box takes no keys, but clicks: its buttons sit 69
        pixels down, 81 apart, the last 49 from the right edge."""
        width, _ = self.Geometry(box)
        self.Click(box, width - 49 - 81 * (n - 1), 69)
        time.sleep(1)

    def FieldText(self, window, x, y):
        """The text of an edit: click into it, select all, copy, read the clipboard. The first copy
        after a box has closed may not reach the clipboard: up to three tries."""
        text = ""
        for _ in range(3):
            subprocess.run(["xclip", "-selection", "clipboard"], input=b"", env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.Click(window, x, y)
            time.sleep(0.3)
            self.Xdotool("key", "ctrl+a")
            time.sleep(0.2)
            self.Xdotool("key", "ctrl+c")
            time.sleep(0.8)
            try:
                copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        timeout=5)
                text = copied.stdout.decode("utf-8", "replace").rstrip("\n")
            except subprocess.TimeoutExpired:
                text = ""
            if text:
                break
        return text

    def ExpectSize(self, window, width, height):
        ExpectEq("client area", "%dx%d" % self.Geometry(window), f"{width}x{height}")

    def Shot(self, name):
        folder = os.environ.get("HV5_SHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")],
                       env=self.env, check=True)

    def KeepShot(self, path, name):
        """A picture a check made, kept in HV5_SHOTS when it names a folder."""
        folder = os.environ.get("HV5_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shutil.copy(path, os.path.join(folder, name + ".png"))

    def StartProgram(self, exe, pattern, *arguments):
        """Starts a program in the work folder; its window's id and the seconds until it showed."""
        start = time.monotonic()
        with open(os.path.join(self.work, "program.out"), "wb") as out:
            self.program = subprocess.Popen(self.wine + [exe, *arguments], cwd=self.work,
                                            env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
        window = self.WaitWindow(pattern, 60)
        if window is None:
            Fail(f"no window {pattern!r} from {exe}")
        return window, time.monotonic() - start

    def WaitExit(self, what):
        if self.program is None:
            Fail("no program to wait for")
        try:
            self.exitStatus = self.program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            Fail(f"{what} did not end after closing")
        self.program = None
        print(f"ok: {what} closed", flush=True)

    def Decorate(self, on):
        """Wine's own window frame (title bar, its icon) for programs started from now on, or none
        as the other checks expect."""
        key = r"HKCU\Software\Wine\X11 Driver"
        # reg's own words are in the prefix's code page, not UTF-8: not read.
        if on:
            subprocess.run(self.wine + ["reg", "add", key, "/v", "Decorated", "/t", "REG_SZ", "/d",
                                        "N", "/f"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(self.wine + ["reg", "delete", key, "/v", "Decorated", "/f"],
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.decorated = on

    def EnsureNoDevice(self, name):
        """A COM name that must lead to no device, checked before a program may open it, so that no
        frame can reach a port of the machine."""
        if os.path.exists(os.path.join(self.Prefix(), "dosdevices", name.lower())):
            Fail(f"{name} leads to a device")

    def Cleanup(self):
        if self.program is not None:
            self.program.kill()
            self.program.wait()
        self.StopSim()
        # No mapping to a pseudo-terminal that is gone stays behind.
        if self.mapped:
            for name in ("COM1", "COM12"):
                subprocess.run(self.wine + ["reg", "delete", r"HKLM\Software\Wine\Ports", "/v",
                                            name, "/f"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.decorated:
            self.Decorate(False)
        wineserver = os.environ.get("HV5_WINESERVER", "/usr/lib/wine/wineserver")
        try:
            prefix = self.Prefix()
            subprocess.run([wineserver, "-k"], env=dict(self.env, WINEPREFIX=prefix),
                           stderr=subprocess.DEVNULL)
        except subprocess.CalledProcessError:
            pass
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()


# --- the checks --------------------------------------------------------------

ToolTitle = "Program serwisowy dla regulatora temperatury HV5 v1.0"
PanelTitle = "Program steruj.*cy regulatora Temperatury HV5"


def CheckTool(w):
    print("--- hv5tool.exe", flush=True)
    w.StartSim("--temp", "23.5")
    window, seconds = w.StartProgram("hv5tool.exe", ToolTitle)
    print(f"start-up: window after {seconds:.3f} s", flush=True)
    w.ExpectSize(window, 544, 343)
    w.Click(window, 165, 204)  # Odczyt: 34 transactions
    box = w.WaitWindow("^OK$", 40) or Fail("no box after Odczyt")
    w.Shot("hv5tool-odczyt")
    w.Press(box)
    for name, y, expected in (("Kp", 66, "2,5"), ("Ti", 114, "120"), ("Td", 162, "30"),
                              ("Tp", 210, "1")):
        ExpectEq(name, w.FieldText(window, 396, y), expected)
    w.Click(window, 117, 252)  # Wyjście
    box = w.WaitWindow("^Pytanie$", 10) or Fail("no closing question")
    w.Press(box, 2)  # Tak
    w.WaitExit("hv5tool")


def CheckToolPortError(w):
    print("--- hv5tool.exe --port COM77: the error box's caption", flush=True)
    w.EnsureNoDevice("COM77")
    box, _ = w.StartProgram("hv5tool.exe", "^hv5tool$", "--port", "COM77")
    print("ok: error box captioned 'hv5tool'", flush=True)
    w.Shot("hv5tool-error")
    w.Press(box)
    # Then the port list, a Qt dialog of the same caption: Escape is its Cancel.
    picker = w.WaitWindow("^hv5tool$", 10) or Fail("no port list after the error box")
    w.Shot("hv5tool-picker")
    w.Xdotool("windowfocus", "--sync", picker)
    w.Xdotool("key", "--window", picker, "Escape")
    w.WaitExit("hv5tool after its port list")
    if w.exitStatus == 0:
        Fail("hv5tool ended with status 0 after its port list was cancelled")


def CheckPanel(w):
    print("--- hv5panel.exe", flush=True)
    log = os.path.join(w.work, "temp.log")
    if os.path.exists(log):
        os.remove(log)
    w.StartSim("--temp", "23.5")
    window, seconds = w.StartProgram("hv5panel.exe", PanelTitle)
    print(f"start-up: window after {seconds:.3f} s", flush=True)
    w.ExpectSize(window, 429, 305)
    w.Click(window, 61, 228)  # Odczytaj
    box = w.WaitWindow("^OK$", 20) or Fail("no box after Odczytaj")
    w.Press(box)
    ExpectEq("set temperature", w.FieldText(window, 104, 122), "40")
    w.Click(window, 277, 220)  # Start, every 10 s
    time.sleep(12.5)
    w.Shot("hv5panel-logging")
    w.Click(window, 365, 220)  # Stop
    time.sleep(1)
    w.Xdotool("key", "alt+F4")  # the title bar's close button
    box = w.WaitWindow("^Pytanie$", 10) or Fail("no closing question")
    w.Press(box, 2)  # Tak
    w.WaitExit("hv5panel")
    w.StopSim()
    CheckLog(log)


StartLine = re.compile(
    rb"Rozpocz\xEAto log o godzinie: \d\d:\d\d:\d\d\. W dniu: \d{1,2}\.\d\d\.\d{4}\r")
LogRecord = re.compile(rb"23\.5\t\t\d+\r")


def CheckLog(log):
    """temp.log: Windows-1250 bytes and CR LF line ends."""
    if not os.path.isfile(log):
        Fail("no temp.log")
    with open(log, "rb") as file:
        data = file.read()
    dump = subprocess.run(["od", "-c", log], stdout=subprocess.PIPE, text=True).stdout
    print("\n".join(dump.splitlines()[:20]), flush=True)
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    lines += [b""] * (3 - len(lines))
    ExpectEq("separator", lines[0], b"-" * 57 + b"\r")
    if not StartLine.fullmatch(lines[1]):
        Fail(f"start line is not Windows-1250 with CR LF: {lines[1]!r}")
    print("ok: start line in Windows-1250 (0xEA), CR LF", flush=True)
    ExpectEq("column header", lines[2], b"Temp [st C]\tCzas [s]\r")
    records = lines[3:]
    if not records:
        Fail("no record in temp.log")
    for record in records:
        if not LogRecord.fullmatch(record):
            Fail(f"record: {record!r}")
    print(f"ok: {len(records)} record(s) '23.5<TAB><TAB>seconds' with CR LF", flush=True)


def PlotLog(path):
    """A run of two hours at 10 s as hv5panel writes it (Windows-1250, CR LF): the oven warming
    from 22 to 60 st C."""
    lines = ["-" * 57, "Rozpoczęto log o godzinie: 08:30:00. W dniu: 14.11.2023",
             "Temp [st C]\tCzas [s]"]
    for k in range(720):
        seconds = 10 * k
        lines.append("%.1f\t\t%d" % (60 - 38 * math.exp(-seconds / 1800), seconds))
    with open(path, "wb") as file:
        file.write(("\r\n".join(lines) + "\r\n").encode("cp1250"))


PngSignature = b"\x89PNG\r\n\x1a\n"


# The first run's colour on the chart.
TraceColour = "#1F5FBF"


def TraceCover(red, green, blue):
    """How much of a pixel the trace covers, where the pixel is the trace's colour blended over
    the chart's white background (anti-aliasing), else 0."""
    trace = [int(TraceColour[n:n + 2], 16) for n in (1, 3, 5)]
    covers = [(255 - channel) / (255 - t) for channel, t in zip((red, green, blue), trace)]
    if max(covers) - min(covers) > 0.15:
        return 0.0
    return sum(covers) / 3


def TracePixels(path):
    """The pixels (x, y) of a PNG that the trace covers at least half."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    rgb = subprocess.run(["convert", path, "-background", "white", "-alpha", "remove", "-depth",
                          "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
    if len(rgb) != 3 * width * height:
        Fail(f"{path}: {len(rgb)} bytes of pixels for {width}x{height}")
    covered = set()
    cache = {}
    for n in range(width * height):
        colour = rgb[3 * n:3 * n + 3]
        if colour not in cache:
            cache[colour] = TraceCover(*colour) >= 0.5
        if cache[colour]:
            covered.add((n % width, n // width))
    return covered


def CheckPicture(what, path, width, height):
    """A PNG file of the size given (None: any) that shows the trace of a run: at least 300 pixels
    of its colour, at least half covered by the anti-aliased line, a line across the chart (a
    blank picture, or one of the axes or the grid alone, has none)."""
    if not os.path.isfile(path):
        Fail(f"{what}: no {os.path.basename(path)}")
    with open(path, "rb") as file:
        head = file.read(24)
    ExpectEq(f"{what}: PNG signature", head[:8], PngSignature)
    # The first chunk is IHDR: its width and height, big-endian, after its length and type.
    if head[12:16] != b"IHDR":
        Fail(f"{what}: no IHDR chunk first")
    if width is not None:
        ExpectEq(f"{what}: size", (struct.unpack(">II", head[16:24])), (width, height))
    histogram = subprocess.run(["convert", path, "-depth", "8", "-format", "%c",
                                "histogram:info:-"],
                               check=True, stdout=subprocess.PIPE, text=True).stdout
    trace = 0
    for line in histogram.splitlines():
        match = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if match and TraceCover(*map(int, match.groups()[1:])) >= 0.5:
            trace += int(match.group(1))
    if trace < 300:
        Fail(f"{what}: {trace} pixel(s) of the trace's colour {TraceColour}, no chart")
    print(f"ok: {what}: {trace} pixels of the trace's colour", flush=True)


SvgNamespace = "{http://www.w3.org/2000/svg}"
# How far (pixels) a trace's pixel of one picture may be from one of the other.
TraceSlack = 3


def SvgLength(text):
    """A length attribute's number and unit ("317.5mm" -> (317.5, "mm"))."""
    match = re.fullmatch(r"\s*([0-9.]+)\s*([a-z]*)\s*", text or "")
    if not match:
        Fail(f"SVG length {text!r}")
    return float(match.group(1)), match.group(2)


def SvgTracePoints(root):
    """The points of the longest polyline or path drawn in the trace's colour (the stroke set on it
    or on the group around it)."""
    longest = []

    def Walk(element, stroke):
        nonlocal longest
        stroke = (element.get("stroke") or stroke).lower()
        tag = element.tag[len(SvgNamespace):] if element.tag.startswith(SvgNamespace) else ""
        if tag in ("polyline", "path") and stroke == TraceColour.lower():
            numbers = re.findall(r"-?[0-9.]+", element.get("points") or element.get("d") or "")
            points = list(zip(map(float, numbers[0::2]), map(float, numbers[1::2])))
            if len(points) > len(longest):
                longest = points
        for child in element:
            Walk(child, stroke)

    Walk(root, "none")
    return longest


def CheckSvg(what, path, width, height):
    """An SVG document of the size given whose trace is a line of many points across the chart."""
    if not os.path.isfile(path):
        Fail(f"{what}: no {os.path.basename(path)}")
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        Fail(f"{what}: not well-formed XML: {error}")
    ExpectEq(f"{what}: root element", root.tag, SvgNamespace + "svg")
    ExpectEq(f"{what}: view box", root.get("viewBox"), f"0 0 {width} {height}")
    # QSvgGenerator gives the size in millimetres at its resolution: the same for both sides.
    (svgWidth, widthUnit), (svgHeight, heightUnit) = (SvgLength(root.get("width")),
                                                      SvgLength(root.get("height")))
    ExpectEq(f"{what}: units of width and height", heightUnit, widthUnit)
    if abs(svgWidth / svgHeight - width / height) > 0.001 * width / height:
        Fail(f"{what}: {root.get('width')} x {root.get('height')} is not {width}x{height}")
    print(f"ok: {what}: {root.get('width')} x {root.get('height')}", flush=True)
    points = SvgTracePoints(root)
    xs = [x for x, _ in points]
    if len(points) < 200 or max(xs) - min(xs) < width / 2:
        Fail(f"{what}: the trace is {len(points)} point(s) of {TraceColour}, no chart")
    print(f"ok: {what}: the trace is a line of {len(points)} points", flush=True)


def CheckSameTrace(what, svgPicture, pngPicture):
    """The trace's pixels of two pictures of one chart at the same places: nine in ten of either's
    within a few pixels of one of the other's (fonts may differ, the line may not)."""

    def Near(pixels, other):
        reach = {(x + dx, y + dy) for x, y in other for dx in range(-TraceSlack, TraceSlack + 1)
                 for dy in range(-TraceSlack, TraceSlack + 1)}
        return sum(1 for pixel in pixels if pixel in reach) / len(pixels)

    drawn, painted = TracePixels(svgPicture), TracePixels(pngPicture)
    if len(drawn) < 300 or len(painted) < 300:
        Fail(f"{what}: {len(drawn)} and {len(painted)} pixels of the trace, no chart")
    there, back = Near(drawn, painted), Near(painted, drawn)
    if there < 0.9 or back < 0.9:
        Fail(f"{what}: of the trace's pixels {there:.0%} of the SVG's lie by the PNG's and "
             f"{back:.0%} of the PNG's by the SVG's")
    print(f"ok: {what}: {there:.0%} and {back:.0%} of the trace's pixels at the same places",
          flush=True)


# The title names the log by its full path (Z:\... under Wine).
PlotTitle = r"^Wykres temperatury HV5 - .*\\temp\.log$"


def ExportPlot(w, name):
    """hv5plot.exe --export name of temp.log at 900x500; the file's path."""
    start = time.monotonic()
    exported = subprocess.run(w.wine + ["hv5plot.exe", "--export", name, "--size", "900x500",
                                        "temp.log"], cwd=w.work, env=w.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
    print(f"export {name}: {time.monotonic() - start:.3f} s", flush=True)
    if exported.returncode != 0:
        Fail(f"hv5plot --export {name} ended with {exported.returncode}: {exported.stdout!r}")
    return os.path.join(w.work, name)


def CheckPlot(w):
    print("--- hv5plot.exe", flush=True)
    log = os.path.join(w.work, "temp.log")
    PlotLog(log)
    picture = ExportPlot(w, "night.png")
    CheckPicture("exported chart", picture, 900, 500)
    w.KeepShot(picture, "hv5plot-export")
    svg = ExportPlot(w, "night.svg")
    CheckSvg("exported SVG", svg, 900, 500)
    drawn = os.path.join(w.work, "night-svg.png")
    subprocess.run(["rsvg-convert", "-w", "900", "-h", "500", "-b", "white", "-o", drawn, svg],
                   check=True)
    CheckPicture("the SVG drawn by librsvg", drawn, 900, 500)
    CheckSameTrace("the SVG drawn and the PNG", drawn, picture)
    w.KeepShot(drawn, "hv5plot-export-svg")
    window, seconds = w.StartProgram("hv5plot.exe", PlotTitle, "temp.log")
    print(f"start-up: window after {seconds:.3f} s", flush=True)
    # The chart is drawn once the log is read, in the background.
    time.sleep(3)
    shot = os.path.join(w.work, "window.png")
    subprocess.run(["import", "-window", window, shot], env=w.env, check=True)
    CheckPicture("the window", shot, None, None)
    w.KeepShot(shot, "hv5plot-window")
    w.Xdotool("windowfocus", "--sync", window)
    w.Xdotool("key", "alt+F4")  # the title bar's close button
    w.WaitExit("hv5plot")


# A short run for the workbook: a failed reading, a reading of two decimals and one below 0.
WorkbookReadings = ["21.5", "25.0", "33.3", "+INF", "47.8", "-5.2", "59.95", "60.1"]


def SheetsOf(path, work):
    """The workbook at path opened by LibreOffice Calc headless (Debian's, as the Linux tests
    have it): each sheet's name and its rows, each row its cells as (type, value), empty cells
    (None, None)."""
    home = os.path.join(work, "office-home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, LC_ALL="pl_PL.UTF-8")
    env.pop("DISPLAY", None)
    subprocess.run(["soffice", "--headless", "--norestore", "--convert-to", "fods",
                    "--outdir", work, path], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180, check=True)
    fods = os.path.splitext(path)[0] + ".fods"
    table = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
    office = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
    sheets = []
    for sheet in ElementTree.parse(fods).getroot().iter(table + "table"):
        rows = []
        for row in sheet.iter(table + "table-row"):
            cells = []
            for cell in row.iter(table + "table-cell"):
                kind = cell.get(office + "value-type")
                value = cell.get(office + "date-value") or cell.get(office + "value")
                if kind == "string":
                    value = "".join(cell.itertext()).strip()
                repeated = min(int(cell.get(table + "number-columns-repeated", "1")), 16)
                cells += [(kind, value)] * repeated
            while cells and cells[-1] == (None, None):
                cells.pop()
            if cells:
                rows.append(cells)
        sheets.append((sheet.get(table + "name"), rows))
    return sheets


def CheckWorkbook(w):
    """hv5plot.exe --export of a workbook (libxlsxwriter, linked in): LibreOffice reads back the
    log's local times as dates, its seconds and temperatures as numbers (a failed reading an
    empty cell), and the run's figures."""
    print("--- hv5plot.exe --export noc.xlsx", flush=True)
    lines = ["-" * 57, "Rozpoczęto log o godzinie: 22:15:00. W dniu: 14.11.2023",
             "Temp [st C]\tCzas [s]"]
    lines += [f"{reading}\t\t{10 * k}" for k, reading in enumerate(WorkbookReadings)]
    with open(os.path.join(w.work, "noc.log"), "wb") as file:
        file.write(("\r\n".join(lines) + "\r\n").encode("cp1250"))
    exported = subprocess.run(w.wine + ["hv5plot.exe", "--export", "noc.xlsx", "noc.log"],
                              cwd=w.work, env=w.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if exported.returncode != 0:
        Fail(f"hv5plot --export noc.xlsx ended with {exported.returncode}: {exported.stdout!r}")
    sheets = SheetsOf(os.path.join(w.work, "noc.xlsx"), w.work)
    ExpectEq("the workbook's sheets", [name for name, _ in sheets], ["Przebieg 1", "Liczby"])
    rows = sheets[0][1]
    ExpectEq("the readings' header", [value for _, value in rows[0]],
             ["Czas", "Sekundy", "Temperatura [st C]"])
    expected = []
    for k, reading in enumerate(WorkbookReadings):
        moment = ("date", f"2023-11-14T22:{15 + k // 6:02d}:{10 * k % 60:02d}")
        degrees = [] if reading == "+INF" else [("float", f"{float(reading):g}")]
        expected.append([moment, ("float", str(10 * k))] + degrees)
    ExpectEq("the readings as LibreOffice reads them", rows[1:], expected)
    figures = sheets[1][1]
    ExpectEq("the run's figures (readings, failed, lowest, highest)",
             [value for _, value in figures[1][4:8]],
             [str(len(WorkbookReadings)), "1", "-5.2", "60.1"])
    print(f"ok: LibreOffice reads the {len(WorkbookReadings)} readings and the figures back",
          flush=True)


# The sizes of a program's icon that Windows picks from (title bar, taskbar, Explorer).
IconSizes = [16, 24, 32, 48, 64, 256]


def CheckIconResource(exe):
    """The program carries the icon group IDI_ICON1, which Qt makes its windows' icon, at every
    size."""
    name = os.path.basename(exe)
    ico = exe + ".ico"
    subprocess.run(["wrestool", "-x", "--type=group_icon", "--name=IDI_ICON1", "-o", ico, exe],
                   check=True)
    if not os.path.isfile(ico) or os.path.getsize(ico) == 0:
        Fail(f"{name}: no icon IDI_ICON1")
    listing = subprocess.run(["icotool", "-l", ico], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    ExpectEq(f"{name}: icon sizes", sorted(map(int, re.findall(r"--width=(\d+)", listing))),
             IconSizes)


def Pixels(path, channels):
    """A picture's width and its pixels row by row, each a tuple of channels ("rgb", "rgba")."""
    width = int(subprocess.run(["identify", "-format", "%w", path], check=True,
                               stdout=subprocess.PIPE, text=True).stdout)
    data = subprocess.run(["convert", path, "-depth", "8", f"{channels}:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    step = len(channels)
    return width, [tuple(data[n:n + step]) for n in range(0, len(data), step)]


def IconDistance(icon, picture):
    """How near a 16x16 icon comes to a place in a picture: the least mean difference (0 to 255)
    of its opaque pixels' channels from the picture's under them."""
    _, iconPixels = Pixels(icon, "rgba")
    width, pixels = Pixels(picture, "rgb")
    height = len(pixels) // width
    opaque = [(n % 16, n // 16, pixel[:3]) for n, pixel in enumerate(iconPixels) if pixel[3] == 255]
    best = 255.0
    for dy in range(height - 15):
        for dx in range(width - 15):
            differences = [abs(a - b) for px, py, colour in opaque
                           for a, b in zip(colour, pixels[(dy + py) * width + dx + px])]
            best = min(best, sum(differences) / len(differences))
    return best


def CheckTitleIcon(w, svg):
    """hv5plot's title bar, in Wine's own frame, shows the program's icon: the picture that its SVG
    draws at 16x16, found within the bar's left end (its opaque pixels nearly the same)."""
    print("--- hv5plot.exe: the icon in the title bar", flush=True)
    w.Decorate(True)
    window, _ = w.StartProgram("hv5plot.exe", PlotTitle, "temp.log")
    time.sleep(2)
    place = w.Run(["xdotool", "getwindowgeometry", "--shell", window])
    x, y = (int(re.search(rf"^{axis}=(-?\d+)", place, re.M).group(1)) for axis in "XY")
    shot = os.path.join(w.work, "title.png")
    subprocess.run(["import", "-window", "root", "-crop", f"48x28+{max(x, 0)}+{max(y, 0)}", shot],
                   env=w.env, check=True)
    w.KeepShot(shot, "hv5plot-title-icon")
    expected = os.path.join(w.work, "icon16.png")
    subprocess.run(["rsvg-convert", "-w", "16", "-h", "16", "-o", expected, svg], check=True)
    best = IconDistance(expected, shot)
    if best > 8:
        Fail(f"the title bar shows no icon of hv5plot.svg (nearest: {best:.1f} of 255 apart)")
    print(f"ok: the title bar shows hv5plot's icon ({best:.1f} of 255 apart)", flush=True)
    w.Xdotool("windowfocus", "--sync", window)
    w.Xdotool("key", "alt+F4")
    w.WaitExit("hv5plot")
    w.Decorate(False)


def ShowFile(path):
    """What hv5sim or the last program printed, for a failure's report."""
    if os.path.isfile(path):
        with open(path, errors="replace") as file:
            print(f"--- {os.path.basename(path)}:\n{file.read()}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree (scripts/wine.sh)")
    parser.add_argument("--sim", required=True, help="hv5sim")
    parser.add_argument("--windows-build", required=True,
                        help="the Windows build (scripts/windows.sh programs)")
    args = parser.parse_args()
    sim = os.environ.get("HV5_SIM") or args.sim
    tool = os.path.join(args.windows_build, "tool", "hv5tool.exe")
    panel = os.path.join(args.windows_build, "panel", "hv5panel.exe")
    plot = os.path.join(args.windows_build, "plot", "hv5plot.exe")
    if not all(os.path.isfile(exe) for exe in (tool, panel, plot)):
        print(f"FAILED: no programs in {args.windows_build} (bash scripts/windows.sh programs)",
              file=sys.stderr)
        return 1
    # ctest ends a test that runs out of time with a signal: clean up then too.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda signum, frame: sys.exit(128 + signum))
    work = tempfile.mkdtemp()
    w = None
    try:
        w = TWindows(args.root, sim, work)
        w.StartXvfb()
        # No frame of Wine's own left behind by a run that was killed: the clicks expect none.
        w.Decorate(False)
        shutil.copy(tool, work)
        shutil.copy(panel, work)
        shutil.copy(plot, work)
        CheckTool(w)
        CheckToolPortError(w)
        CheckPanel(w)
        CheckPlot(w)
        CheckWorkbook(w)
        for exe in (tool, panel, plot):
            CheckIconResource(os.path.join(work, os.path.basename(exe)))
        CheckTitleIcon(w, os.path.join(args.root, "plot", "hv5plot.svg"))
    except (TCheckFailed, subprocess.CalledProcessError) as failure:
        for name in ("sim.out", "program.out"):
            ShowFile(os.path.join(work, name))
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if w is not None:
            w.Cleanup()
        shutil.rmtree(work, ignore_errors=True)
    print("wine smoke: every check held", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
