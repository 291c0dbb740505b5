#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""watch --http's page in a real browser: Debian's chromium, headless, driven
by chromedriver through python3-selenium, against hv5ctl watch -a 2,3,7 on
hv5sim --address 2,3 (7 is silent). Checks what the page shows, that it
follows the readings, the chart's data with its gap, control with and
without the token (on the simulator's line), the keyboard, and that the
page asks no host but the watch. Writes page.png into --out.

With --wine WINE_SH, HV5CTL is a Windows hv5ctl.exe run through that script
(scripts/wine.sh), which maps Wine's COM1 to the simulator's
pseudo-terminal and checks the mapping before the watch starts.

usage: page_browser.py --ctl HV5CTL --sim HV5SIM --out FOLDER [--wine WINE_SH]"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

TOKEN = "browser-test-token-0123456789"
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A child's output lines, read by a thread, each with its arrival time."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def all(self):
        with self.lock:
            return list(self.lines)

    def text(self):
        return "\n".join(line for _, line in self.all())


def log_with_gap(path, minutes_ago):
    """A run of the log that began minutes_ago: 600 readings a second apart
    at 25.0 C, those from 200 to 299 s failed."""
    start = time.localtime(time.time() - minutes_ago * 60)
    header = "-" * 57 + "\r\n"
    header += "Rozpoczęto log o godzinie: " + time.strftime("%H:%M:%S", start)
    header += ". W dniu: " + time.strftime("%Y-%m-%d", start) + "\r\n"
    header += "Temp [st C]\tCzas [s]\r\n"
    records = "".join(("+INF" if 200 <= s < 300 else "25.0") + "\t\t%d\r\n" % s for s in range(600))
    with open(path, "wb") as f:
        f.write((header + records).encode("cp1250"))
    return time.mktime(start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wine")
    args = parser.parse_args()

    def path(name):
        """A file's name as the watch reads it: on Wine's drive Z:, the Unix root."""
        return "Z:" + name.replace("/", "\\") if args.wine else name

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="hv5-page-")
    children = []
    driver = None
    try:
        link = os.path.join(work, "COM1")
        sim = subprocess.Popen([args.sim, "--link", link, "--address", "2,3", "--tau", "3",
                                "--trace"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, encoding="utf-8", errors="replace")
        children.append(sim)
        device = sim.stdout.readline().strip()
        sim_lines = Lines(sim.stdout)
        # Never a real serial port: the link must lead to a pseudo-terminal.
        if not re.fullmatch(r"/dev/pts/\d+", device) or os.path.realpath(link) != device:
            raise SystemExit("hv5sim gave no pseudo-terminal: " + device)
        if args.wine:
            subprocess.run(["bash", args.wine, "--map-com1", device], check=True)
        logged_from = log_with_gap(os.path.join(work, "temp2.log"), 30)
        with open(os.path.join(work, "token"), "w") as f:
            f.write(TOKEN + "\n")
        programs = os.path.join(work, "programs")
        os.makedirs(programs)
        with open(os.path.join(programs, "cure.toml"), "w", encoding="utf-8") as f:
            f.write('name = "Utwardzanie 120"\n[[segment]]\nramp = 120.0\nrate = 60.0\n'
                    '[[segment]]\nhold = "2h"\n')
        with open(os.path.join(programs, "bad.toml"), "w", encoding="utf-8") as f:
            f.write('name = "Zły"\n[[segment]]\nramp = 120.0\nrate = 0.0\n')
        port = free_port()
        audit = os.path.join(work, "audit.log")
        environment = dict(os.environ, HV5_COM1=link, HV5_AUDIT=path(audit))
        watch = subprocess.Popen(
            (["bash", args.wine] if args.wine else []) +
            [args.ctl, "--port", "COM1", "-a", "2,3,7", "--json", "watch", "--interval", "1",
             "--state-every", "2", "--log", path(os.path.join(work, "temp{address}.log")),
             "--http", str(port), "--http-token-file", path(os.path.join(work, "token")),
             "--program-dir", path(programs), "--alarm-lost", "3"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
        children.append(watch)
        readings = Lines(watch.stdout)
        errors = Lines(watch.stderr)
        if not wait_for(lambda: "the page is at" in errors.text(), 30 if args.wine else 10):
            raise SystemExit("the watch did not serve the page: " + errors.text())
        base = "http://127.0.0.1:%d" % port

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        profile = os.path.join(work, "chromium")
        for option in ["--headless=new", "--disable-gpu", "--window-size=1400,1000",
                       "--user-data-dir=" + profile, "--no-first-run", "--disable-sync",
                       "--disable-extensions", "--disable-default-apps",
                       "--disable-background-networking", "--disable-component-update",
                       "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                       "--no-default-browser-check", "--metrics-recording-only", "--lang=pl"]:
            options.add_argument(option)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium's sandbox refuses root
        options.add_experimental_option("prefs", {"intl.accept_languages": "pl"})
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.get(base + "/")

        def field(address, name):
            elements = driver.find_elements(
                By.CSS_SELECTOR, '[data-address="%d"] [data-field="%s"]' % (address, name))
            return elements[0].text if elements else None

        def shown(value):
            return ("%.1f" % value).replace(".", ",") + " °C"

        def last_reading(address):
            for _, line in reversed(readings.all()):
                if line.startswith("{"):
                    reading = json.loads(line)
                    if reading.get("address") == address:
                        return reading
            return None

        # The values as the simulator has them; the silent one marked.
        check(wait_for(lambda: field(2, "temperature"), 10), "address 2 shows a temperature")
        check(driver.execute_script("return document.documentElement.lang") == "pl",
              "the page is in Polish for a Polish browser")
        for address in (2, 3):
            reading = last_reading(address)
            check(reading is not None and wait_for(
                lambda: field(address, "temperature") in
                (shown(reading["temperature_c"]), shown((last_reading(address) or reading)["temperature_c"])), 3),
                "address %d shows the watch's reading" % address)
            check(wait_for(lambda: field(address, "setpoint") == "40,0 °C", 5),
                  "address %d shows the simulator's set temperature 40,0 °C" % address)
            check(field(address, "status") == "odpowiada", "address %d answers" % address)
        card7 = driver.find_element(By.CSS_SELECTOR, '[data-address="7"]')
        check(wait_for(lambda: "silent" in card7.get_attribute("class"), 5)
              and field(7, "status") == "brak odpowiedzi", "address 7 is marked silent")
        check(field(7, "temperature") == "", "address 7 shows no temperature")
        check("Â" not in driver.find_element(By.TAG_NAME, "body").text, "°C is read as UTF-8")
        # The silent one's lost alarm, in Polish, and none at the others.
        check(wait_for(lambda: (field(7, "alarm") or "").startswith("brak odczytu (od "), 10)
              and "alarmed" in card7.get_attribute("class"),
              "address 7 shows its lost alarm raised (%r)" % field(7, "alarm"))
        check(field(2, "alarm") == "brak", "address 2 shows no alarm raised")

        def program_controls_shown(address):
            return driver.execute_script(
                "const e = document.querySelector('[data-address=\"%d\"] "
                "[data-field=\"program-control\"]'); return !!e && !e.hidden" % address)
        check(not any(program_controls_shown(a) for a in (2, 3, 7)),
              "no program controls before the token is typed in")

        # Without the token the write is refused, no frame goes out and the
        # audit log has nothing.
        before = len(sim_lines.all())
        set2 = driver.find_element(By.ID, "set-2")
        set2.send_keys("65.5")
        set2.send_keys(Keys.ENTER)
        check(wait_for(lambda: (field(2, "result") or "").startswith("odmowa"), 5),
              "without the token the page says the write was refused")
        time.sleep(1.5)
        check(not any(" 06 " in line for _, line in sim_lines.all()[before:]),
              "without the token no write frame reached the simulator")
        check(not os.path.exists(audit), "without the token the audit log has no line")

        # Keyboard only: every control is reached by Tab, in order.
        driver.find_element(By.TAG_NAME, "body").click()
        wanted = set(driver.execute_script(
            "return [...document.querySelectorAll('button, input')].filter(e => e.offsetParent)"
            ".map(e => e.id || (e.closest('[data-address]') ? e.closest('[data-address]')"
            ".dataset.address + ':' + e.dataset.action : e.textContent))"))
        reached = []
        body = driver.switch_to.active_element
        for _ in range(60):
            driver.switch_to.active_element.send_keys(Keys.TAB)
            reached.append(driver.execute_script(
                "const e = document.activeElement; return e.id || (e.closest('[data-address]') ?"
                " e.closest('[data-address]').dataset.address + ':' + e.dataset.action :"
                " e.textContent)"))
        missing = wanted - set(reached)
        check(not missing, "every control is reached with Tab (missing: %s)" % sorted(missing))
        del body

        # With the token, typed and sent from the keyboard, the value reaches
        # the simulator and the record of writes.
        driver.execute_script("document.getElementById('token').focus()")
        driver.switch_to.active_element.send_keys(TOKEN)
        driver.execute_script("document.getElementById('set-2').focus()")
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        check(wait_for(lambda: field(2, "result") == "zapisano", 10),
              "with the token the page says the write was done")
        check(wait_for(lambda: any("in  02 06 00 01 02 8F" in line for _, line in sim_lines.all()),
                       3), "65.5 °C reached the simulator")
        check(wait_for(lambda: field(2, "setpoint") == "65,5 °C", 5),
              "the page shows the set temperature read back")
        check(wait_for(lambda: "wrote to address 2: set temperature 65.5 C: done" in errors.text(), 3),
              "the write is on the watch's record with the client's address")

        def audited():
            if not os.path.exists(audit):
                return ""
            with open(audit, encoding="utf-8") as f:
                return f.read()
        check(wait_for(lambda: "\tregister 1 setpoint\t-\t65.5\tyes\tthe page at 127.0.0.1"
                       in audited(), 3), "the write is in the audit log with the client's address")
        driver.execute_script(
            "document.querySelector('[data-address=\"2\"] [data-action=\"heating\"]').focus()")
        driver.switch_to.active_element.send_keys(Keys.SPACE)
        check(wait_for(lambda: any("in  02 06 00 04 00 01" in line for _, line in sim_lines.all()),
                       10), "heating on, by the keyboard's space, reached the simulator")
        check(wait_for(lambda: field(2, "heating") == "włączone", 5), "the page shows heating on")

        # With the token typed in, each oven has the program controls: the
        # folder's files to choose from (a faulty one shown, not chosen),
        # every one reached by Tab, and a request sent from the keyboard
        # that reaches the watch.
        check(all(program_controls_shown(a) for a in (2, 3, 7)),
              "the program controls once the token is typed in")
        options = wait_for(lambda: driver.execute_script(
            "return [...document.querySelectorAll('#program-2 option')]"
            ".map(o => [o.value, o.disabled, o.textContent])") if driver.execute_script(
            "return document.querySelectorAll('#program-2 option[value=\"cure.toml\"]').length")
            else None, 5) or []
        check([o[:2] for o in options] == [["bad.toml", True], ["cure.toml", False]],
              "the select lists the folder's files, the faulty one not to be chosen (%s)" % options)
        check(any(o[0] == "cure.toml" and "Utwardzanie 120" in o[2] and "3 h 40 min" in o[2]
                  for o in options), "a file shows its name and total time (%s)" % options)
        driver.find_element(By.TAG_NAME, "body").click()
        wanted = set(driver.execute_script(
            "return [...document.querySelectorAll('.program-control select, "
            ".program-control button')].filter(e => e.offsetParent)"
            ".map(e => e.id || e.closest('[data-address]').dataset.address + ':' + e.dataset.action)"))
        reached = []
        for _ in range(90):
            driver.switch_to.active_element.send_keys(Keys.TAB)
            reached.append(driver.execute_script(
                "const e = document.activeElement; return e.id || (e.closest('[data-address]') ?"
                " e.closest('[data-address]').dataset.address + ':' + e.dataset.action : '')"))
        missing = wanted - set(reached)
        check(len(wanted) == 15 and not missing,
              "every program control is reached with Tab (%d, missing: %s)" % (len(wanted),
                                                                              sorted(missing)))
        driver.execute_script(
            "document.querySelector('[data-address=\"2\"] [data-action=\"program-stop\"]')"
            ".focus()")
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        answer = wait_for(lambda: (field(2, "program-result") or "").strip("…") or None, 10) or ""
        check(answer and not answer.startswith("odmowa"),
              "a program request with the token reaches the watch (%r)" % answer)

        # The temperature now rises: each new reading is on the page within 2 s.
        late = []
        for _ in range(4):
            count = len(readings.all())
            if not wait_for(lambda: len(readings.all()) > count, 5):
                break
            arrived, line = readings.all()[-1]
            reading = json.loads(line)
            if reading["address"] not in (2, 3) or reading["temperature_c"] is None:
                continue
            want = shown(reading["temperature_c"])
            seen = wait_for(lambda: field(reading["address"], "temperature") == want, 2.5)
            delay = time.monotonic() - arrived
            if not seen or delay > 2:
                late.append((reading, field(reading["address"], "temperature"), delay))
        temperatures = [json.loads(l)["temperature_c"] for _, l in readings.all()
                        if l.startswith("{") and json.loads(l).get("address") == 2]
        check(len(set(temperatures)) > 2, "the simulator's temperature changed (%s)" % temperatures[-5:])
        check(not late, "each new reading was on the page within 2 s (late: %s)" % late)

        # The chart's data: the log's readings, with the gap of the failed ones.
        history = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/api/history?address=2&from=%d&to=%d&points=2000').then(r => r.json())"
            ".then(done)" % (logged_from, logged_from + 600000))
        values = history["temperature_c"]
        times = history["time_ms"]
        gap = [v for t, v in zip(times, values) if logged_from + 200000 <= t < logged_from + 300000]
        read = [v for t, v in zip(times, values) if t < logged_from + 200000]
        check(history["readings"] == 600, "the chart's span holds the log's 600 readings")
        check(gap and all(v is None for v in gap), "the failed readings are a gap in the chart's data")
        check(read and all(v == 25.0 for v in read), "the readings are the log's 25.0 °C")
        check(len(driver.find_elements(By.CSS_SELECTOR, ".oven .uplot canvas")) == 3,
              "a chart for each controller")
        week = driver.find_element(By.CSS_SELECTOR, '#range [data-hours="168"]')
        week.click()
        check(week.get_attribute("aria-pressed") == "true", "the span's button shows 7 days chosen")
        driver.find_element(By.CSS_SELECTOR, '#range [data-hours="1"]').click()
        time.sleep(1.5)

        # No request to any host but the watch's.
        hosts = set()
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                url = urllib.parse.urlsplit(message["params"]["request"]["url"])
                # chrome:// and data: are the browser's own, not the network.
                if url.scheme in ("http", "https", "ws", "wss", "ftp"):
                    hosts.add(url.netloc)
        check(hosts == {"127.0.0.1:%d" % port}, "the page asked no host but the watch (%s)" % hosts)
        # The refused write above is the one error the console may show, and
        # the watch's answer to stopping a program where none runs.
        problems = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"
                    and "status of 401" not in e["message"]
                    and "/api/programs/2 " not in e["message"]]
        check(not problems, "the browser's console has no error (%s)" % problems)

        driver.find_element(By.TAG_NAME, "body").click()
        driver.save_screenshot(os.path.join(args.out, "page.png"))
    finally:
        if driver is not None:
            driver.quit()
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
