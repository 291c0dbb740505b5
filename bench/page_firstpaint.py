#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""watch --http's page with 10 controllers and 7 days of 5 s readings each
(1.2 M readings in their temp.log files): the first full paint in headless
chromium (every chart drawn from the log; cold, as after the watch's start,
and warm), the switch to 7 days, and the watch's CPU share of one core with
no page and with 5 pages open. Run by hand from the source root:
    /usr/bin/python3 bench/page_firstpaint.py [SECONDS=60] [BUILD=build/default]"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ADDRESSES = list(range(2, 12))
DAYS = 7
STEP = 5


def write_log(path, start):
    lines = ["-" * 57, "Rozpoczęto log o godzinie: " + time.strftime("%H:%M:%S", time.localtime(start))
             + ". W dniu: " + time.strftime("%Y-%m-%d", time.localtime(start)),
             "Temp [st C]\tCzas [s]"]
    for s in range(0, DAYS * 86400, STEP):
        lines.append("%.1f\t\t%d" % (100 + 80 * ((s // 3600) % 12) / 12 + (s % 7) / 10, s))
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1250"))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    build = sys.argv[2] if len(sys.argv) > 2 else "build/default"
    work = tempfile.mkdtemp(prefix="hv5-page-bench-")
    children = []
    driver = None
    try:
        start = time.time() - DAYS * 86400
        for address in ADDRESSES:
            write_log(os.path.join(work, "temp%d.log" % address), start)
        link = os.path.join(work, "COM1")
        sim = subprocess.Popen([build + "/sim/hv5sim", "--link", link, "--address", "2-11",
                                "--no-pacing"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        children.append(sim)
        device = sim.stdout.readline().decode().strip()
        if not device.startswith("/dev/pts/") or os.path.realpath(link) != device:
            raise SystemExit("hv5sim gave no pseudo-terminal: " + device)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        watch = subprocess.Popen(
            [build + "/ctl/hv5ctl", "--fast", "-a", "2-11", "watch", "--interval", "5",
             "--log", os.path.join(work, "temp{address}.log"), "--http", str(port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, HV5_COM1=link))
        children.append(watch)
        time.sleep(2)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for option in ["--headless=new", "--disable-gpu", "--window-size=1400,1000",
                       "--user-data-dir=" + os.path.join(work, "chromium"), "--no-first-run",
                       "--disable-background-networking", "--disable-component-update",
                       "--disable-sync", "--disable-extensions"]:
            options.add_argument(option)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

        def paint():
            end = time.monotonic() + 60
            while time.monotonic() < end:
                value = driver.execute_script("return document.documentElement.dataset.painted")
                if value:
                    return int(value)
                time.sleep(0.02)
            raise SystemExit("the page did not paint within 60 s")

        url = "http://127.0.0.1:%d/" % port
        for name in ["cold", "warm", "warm"]:
            driver.get(url)
            print("first full paint, 24 h, %s: %d ms" % (name, paint()), flush=True)
        driver.execute_script("delete document.documentElement.dataset.painted")
        began = driver.execute_script("return performance.now()")
        driver.find_element(By.CSS_SELECTOR, '#range [data-hours="168"]').click()
        print("switch to 7 days: %d ms" % (paint() - began), flush=True)

        ticks = os.sysconf("SC_CLK_TCK")
        driver.get("about:blank")
        before = cpu_ticks(watch.pid)
        time.sleep(seconds)
        idle = (cpu_ticks(watch.pid) - before) / ticks / seconds * 100
        print("watch's CPU, no page: %.2f %% of one core over %d s" % (idle, seconds))
        driver.get(url)
        for _ in range(4):
            driver.switch_to.new_window("tab")
            driver.get(url)
        time.sleep(5)
        before = cpu_ticks(watch.pid)
        time.sleep(seconds)
        busy = (cpu_ticks(watch.pid) - before) / ticks / seconds * 100
        print("watch's CPU, 5 pages open: %.2f %% of one core over %d s" % (busy, seconds))
        with open("/proc/%d/status" % watch.pid) as f:
            rss = [l.split()[1] for l in f if l.startswith("VmRSS")][0]
        print("watch's RSS: %s kB" % rss)
    finally:
        if driver is not None:
            driver.quit()
        for child in reversed(children):
            child.terminate()
            child.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
