// SPDX-License-Identifier: GPL-3.0-or-later
// The page of hv5ctl watch --http: every controller's state and chart,
// kept live by Server-Sent Events from /api/events. Built with the DOM's
// own calls only (no innerHTML), so that nothing the watch reports is read
// as markup.
"use strict";
(function () {
  // Each text in Polish and in English, side by side, so that neither can
  // be missing.
  const TEXTS = {
    title: ["HV5 — sterowniki", "HV5 — controllers"],
    address: ["Adres", "Address"],
    temperature: ["Temperatura", "Temperature"],
    setpoint: ["Temperatura zadana", "Set temperature"],
    heating: ["Grzanie", "Heating"],
    display: ["Wyświetlacz", "Display"],
    time: ["Ostatni odczyt", "Last reading"],
    alarm: ["Alarm", "Alarm"],
    program: ["Program", "Program"],
    segment: ["Segment", "Segment"],
    end: ["Przewidywany koniec", "Expected end"],
    on: ["włączone", "on"],
    off: ["wyłączone", "off"],
    ok: ["odpowiada", "answers"],
    silent: ["brak odpowiedzi", "no reply"],
    waiting: ["czeka na odczyt", "waiting for a reading"],
    portError: ["błąd portu", "port error"],
    badReply: ["błędna odpowiedź", "bad reply"],
    week: ["7 dni", "7 days"],
    readOnly: ["Tylko odczyt", "Read-only"],
    control: ["Sterowanie wymaga tokenu", "Control needs the token"],
    token: ["Token", "Token"],
    set: ["Ustaw", "Set"],
    heatingOn: ["Włącz grzanie", "Heating on"],
    heatingOff: ["Wyłącz grzanie", "Heating off"],
    displayOn: ["Włącz wyświetlacz", "Display on"],
    displayOff: ["Wyłącz wyświetlacz", "Display off"],
    done: ["zapisano", "written"],
    refused: ["odmowa", "refused"],
    failed: ["nie zapisano", "not written"],
    live: ["Na żywo", "Live"],
    lost: ["Połączenie przerwane, ponawiam…", "Connection lost, retrying…"],
    chart: ["Wykres temperatury", "Temperature chart"],
    series: ["Temperatura [°C]", "Temperature [°C]"],
    seriesSet: ["Zadana [°C]", "Set [°C]"],
    low: ["Min [°C]", "Low [°C]"],
    high: ["Maks [°C]", "High [°C]"],
    time_: ["Czas", "Time"],
    noAlarm: ["brak", "none"],
    since: ["od", "since"],
    rules: {
      high: ["temperatura za wysoka", "too high"],
      low: ["temperatura za niska", "too low"],
      band: ["poza pasmem", "out of band"],
      rate: ["za szybki wzrost", "rising too fast"],
      lost: ["brak odczytu", "no reading"],
    },
    kinds: {
      ramp: ["narastanie", "ramp"],
      hold: ["utrzymanie", "hold"],
      step: ["skok", "step"],
      wait: ["oczekiwanie", "wait"],
      end: ["koniec", "end"],
    },
    phases: {
      running: ["w toku", "running"],
      soaking: ["wygrzewanie", "soaking"],
      held: ["czeka na piec", "waiting for the oven"],
      waiting: ["czeka", "waiting"],
      paused: ["wstrzymany", "paused"],
      ended: ["zakończony", "ended"],
      stopped: ["zatrzymany", "stopped"],
      failed: ["nieudany", "failed"],
    },
    programFile: ["Plik programu", "Program file"],
    start: ["Start", "Start"],
    pause: ["Wstrzymaj", "Pause"],
    resume: ["Wznów", "Resume"],
    stop: ["Zatrzymaj", "Stop"],
    faulty: ["błędy w pliku", "faults in the file"],
    noPrograms: ["brak plików programów", "no program files"],
  };
  const lang = document.documentElement.lang === "en" ? "en" : "pl";
  // The language's side of each pair, in groups as the table has them.
  const pick = (table) => Object.fromEntries(Object.entries(table).map(([key, texts]) =>
    [key, Array.isArray(texts) ? texts[lang === "en" ? 1 : 0] : pick(texts)]));
  const T = pick(TEXTS);
  const number = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const clock = new Intl.DateTimeFormat(lang, { dateStyle: "short", timeStyle: "medium" });
  const hourMinute = new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" });
  const dayHour = new Intl.DateTimeFormat(lang, { day: "numeric", month: "numeric", hour: "2-digit" });
  // The time axis in the page's language, 24 hours: hours and minutes for a
  // day or less, the day with the hour for a week.
  const tick = (seconds, u) => {
    const span = u.scales.x.max - u.scales.x.min;
    return (span > 2 * 86400 ? dayHour : hourMinute).format(new Date(seconds * 1000));
  };
  const ovens = new Map(); // by address
  let hours = 24;
  let control = false;
  let programsAllowed = false; // the watch has a program folder and a token
  let programFiles = [];       // from /api/programs

  function el(tag, attributes, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  const celsius = (v) => (v === null || v === undefined ? "" : number.format(v) + " °C");
  const onOff = (v) => (v === null || v === undefined ? "" : v ? T.on : T.off);
  const statusText = (s) => ({ ok: T.ok, no_reply: T.silent, waiting: T.waiting,
    port_error: T.portError, bad_reply: T.badReply }[s] || s);
  const named = (table, key) => (key && table[key]) || key || "";
  const over = (p) => p.phase === "ended" || p.phase === "stopped" || p.phase === "failed";
  const timeOfDay = new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" });
  // "1 h 40 min", "45 s".
  function duration(s) {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (h) return h + " h" + (m ? " " + m + " min" : "");
    if (m) return m + " min";
    return Math.round(s) + " s";
  }
  // The alarm field: nothing without rules; the rules raised, since when.
  function alarmText(a) {
    if (!a) return "";
    if (!a.raised.length) return T.noAlarm;
    let text = a.raised.map((r) => named(T.rules, r)).join(", ");
    if (a.last && a.last.state === "raised" && a.last.since)
      text += " (" + T.since + " " + timeOfDay.format(new Date(a.last.since)) + ")";
    return text;
  }
  function programText(p) {
    if (!p) return "";
    return (p.name || p.file || "") + " — " + named(T.phases, p.phase);
  }
  function segmentText(p) {
    if (!p || over(p) || !p.segment) return "";
    return p.segment + "/" + p.segments + " " + named(T.kinds, p.kind);
  }
  const tokenEntered = () => document.getElementById("token").value !== "";

  function oven(address) {
    if (ovens.has(address)) return ovens.get(address);
    const o = { address, fields: {}, chart: null, data: [[], [], [], [], []], state: null };
    const card = el("section", { class: "oven", "data-address": String(address),
      "aria-labelledby": "oven-" + address });
    const heading = el("h2", { id: "oven-" + address }, T.address + " " + address);
    o.badge = el("span", { class: "badge", "data-field": "status" });
    heading.append(o.badge);
    card.append(heading);
    const list = el("dl");
    for (const [key, label] of [["temperature", T.temperature], ["setpoint", T.setpoint],
      ["heating", T.heating], ["display", T.display], ["time", T.time], ["alarm", T.alarm],
      ["program", T.program], ["segment", T.segment], ["end", T.end]]) {
      list.append(el("dt", {}, label));
      o.fields[key] = el("dd", { "data-field": key, class: key });
      list.append(o.fields[key]);
    }
    card.append(list);
    o.controls = el("div", { class: "control", hidden: "" });
    const setId = "set-" + address;
    o.setInput = el("input", { id: setId, type: "number", min: "0", max: "6553.5", step: "0.1",
      "aria-label": T.setpoint + ", " + T.address + " " + address });
    o.setButton = el("button", { type: "button", "data-action": "setpoint" }, T.set);
    o.heatingButton = el("button", { type: "button", "data-action": "heating" });
    o.displayButton = el("button", { type: "button", "data-action": "display" });
    o.result = el("span", { class: "result", role: "status", "data-field": "result" });
    o.controls.append(o.setInput, o.setButton, o.heatingButton, o.displayButton, o.result);
    o.programs = el("div", { class: "control program-control", hidden: "",
      "data-field": "program-control" });
    const selectId = "program-" + address;
    o.programLabel = el("label", { for: selectId }, T.programFile);
    o.programSelect = el("select", { id: selectId });
    o.programs.append(o.programLabel, o.programSelect);
    for (const action of ["start", "pause", "resume", "stop"]) {
      const button = el("button", { type: "button", "data-action": "program-" + action,
        "aria-label": T[action] + ", " + T.address + " " + address }, T[action]);
      button.addEventListener("click", () => {
        const body = { action };
        if (action === "start") {
          if (!o.programSelect.value) return;
          body.file = o.programSelect.value;
        }
        write(o, body, "/api/programs/", o.programResult);
      });
      o.programs.append(button);
    }
    o.programResult = el("span", { class: "result", role: "status",
      "data-field": "program-result" });
    o.programs.append(o.programResult);
    fillPrograms(o);
    o.setButton.addEventListener("click", () => {
      if (o.setInput.value !== "") write(o, { setpoint_c: Number(o.setInput.value) });
    });
    o.setInput.addEventListener("keydown", (e) => {
      if (e.key === "Enter") o.setButton.click();
    });
    o.heatingButton.addEventListener("click", () =>
      write(o, { heating: !(o.state && o.state.heating) }));
    o.displayButton.addEventListener("click", () =>
      write(o, { display: !(o.state && o.state.display) }));
    card.append(o.controls, o.programs);
    o.chartBox = el("div", { class: "chart", role: "img", "aria-label": T.chart + ", " +
      T.address + " " + address });
    card.append(o.chartBox);
    document.getElementById("ovens").append(card);
    o.card = card;
    ovens.set(address, o);
    return o;
  }

  function show(c) {
    const o = oven(c.address);
    o.state = c;
    const silent = c.status !== "ok" && c.status !== "waiting";
    o.card.classList.toggle("silent", silent);
    o.badge.textContent = statusText(c.status);
    o.fields.temperature.textContent = celsius(c.temperature_c);
    o.fields.setpoint.textContent = celsius(c.setpoint_c);
    o.fields.heating.textContent = onOff(c.heating);
    o.fields.display.textContent = onOff(c.display);
    o.fields.time.textContent = c.time ? clock.format(new Date(c.time)) : "";
    o.fields.alarm.textContent = alarmText(c.alarm);
    const alarmed = !!(c.alarm && c.alarm.raised.length);
    o.fields.alarm.classList.toggle("raised", alarmed);
    o.card.classList.toggle("alarmed", alarmed);
    o.fields.program.textContent = programText(c.program);
    o.fields.segment.textContent = segmentText(c.program);
    o.fields.end.textContent = c.expected_end ? clock.format(new Date(c.expected_end)) : "";
    o.heatingButton.textContent = c.heating ? T.heatingOff : T.heatingOn;
    o.displayButton.textContent = c.display ? T.displayOff : T.displayOn;
    o.controls.hidden = !control;
    o.programs.hidden = !(programsAllowed && tokenEntered());
  }

  // The select of an oven's program files: those that can run; the others
  // shown, not chosen.
  function fillPrograms(o) {
    const chosen = o.programSelect.value;
    o.programSelect.replaceChildren();
    if (!programFiles.length) o.programSelect.append(el("option", { value: "" }, T.noPrograms));
    for (const p of programFiles) {
      const text = p.usable ? (p.name || p.file) + " (" + p.file + ", " + duration(p.total_s) + ")"
        : p.file + " (" + T.faulty + ")";
      const option = el("option", { value: p.file }, text);
      if (!p.usable) option.disabled = true;
      o.programSelect.append(option);
    }
    if (chosen && programFiles.some((p) => p.file === chosen && p.usable))
      o.programSelect.value = chosen;
  }

  async function loadPrograms() {
    if (!programsAllowed) return;
    try {
      const r = await fetch("/api/programs");
      if (!r.ok) return;
      programFiles = (await r.json()).programs;
    } catch (e) {
      return;
    }
    for (const o of ovens.values()) fillPrograms(o);
  }

  // The program controls once a token is typed in, and gone when it is
  // cleared; the list is read again each time they appear.
  function tokenChanged() {
    const shown = programsAllowed && tokenEntered();
    const appearing = shown && [...ovens.values()].some((o) => o.programs.hidden);
    for (const o of ovens.values()) o.programs.hidden = !shown;
    if (appearing) loadPrograms();
  }

  // The chart's data: time (s), temperature, set temperature, low, high.
  function draw(o) {
    const width = Math.max(300, o.chartBox.clientWidth || 400);
    if (!o.chart) {
      o.chart = new uPlot({
        width, height: 240,
        series: [
          { label: T.time_ },
          { label: T.series, stroke: "#c2410c", width: 2, spanGaps: false },
          { label: T.seriesSet, stroke: "#1d4ed8", width: 1.5, dash: [6, 4], spanGaps: false },
          { label: T.low, stroke: "#fdba74", width: 1, spanGaps: false },
          { label: T.high, stroke: "#fdba74", width: 1, spanGaps: false },
        ],
        axes: [{ values: (u, splits) => splits.map((v) => tick(v, u)) }, { label: "°C" }],
        scales: { x: { time: true, range: () => [o.from / 1000, Date.now() / 1000] } },
      }, o.data, o.chartBox);
    } else {
      o.chart.setData(o.data);
    }
  }

  async function history(o) {
    const to = Date.now();
    const from = to - hours * 3600 * 1000;
    const points = Math.min(5000, Math.max(10, Math.round(o.chartBox.clientWidth || 400)));
    o.points = points;
    const r = await fetch(`/api/history?address=${o.address}&from=${from}&to=${to}&points=${points}`);
    if (!r.ok) return;
    const h = await r.json();
    o.data = [h.time_ms.map((ms) => ms / 1000), h.temperature_c, h.setpoint_c, h.low_c, h.high_c];
    o.from = from;
    draw(o);
  }

  // A live reading joins the chart; what has left the span goes, and the
  // chart is thinned again from the log once it holds twice its width.
  function follow(c) {
    const o = oven(c.address);
    if (!c.time_ms || o.from === undefined) return;
    const t = c.time_ms / 1000;
    const d = o.data;
    if (d[0].length && t <= d[0][d[0].length - 1]) return;
    d[0].push(t); d[1].push(c.temperature_c); d[2].push(c.setpoint_c);
    d[3].push(c.temperature_c); d[4].push(c.temperature_c);
    const start = (Date.now() - hours * 3600 * 1000) / 1000;
    let drop = 0;
    while (drop < d[0].length && d[0][drop] < start) drop++;
    if (drop) for (const s of d) s.splice(0, drop);
    if (d[0].length > 2 * (o.points || 1000)) history(o);
    else draw(o);
  }

  async function write(o, body, path = "/api/controllers/", result = o.result) {
    const token = document.getElementById("token").value;
    result.textContent = "…";
    try {
      const r = await fetch(path + o.address, {
        method: "POST", headers: { "Content-Type": "application/json",
          Authorization: "Bearer " + token }, body: JSON.stringify(body),
      });
      const answer = await r.json().catch(() => ({}));
      result.textContent = r.ok ? T.done : (r.status === 401 || r.status === 403 ? T.refused
        : T.failed) + (answer.error ? ": " + answer.error : "");
    } catch (e) {
      result.textContent = T.failed;
    }
  }

  function listen() {
    const connection = document.getElementById("connection");
    const events = new EventSource("/api/events");
    events.addEventListener("open", () => { connection.textContent = T.live; });
    events.addEventListener("error", () => { connection.textContent = T.lost; });
    events.addEventListener("controllers", (e) => JSON.parse(e.data).forEach(show));
    events.addEventListener("state", (e) => show(JSON.parse(e.data)));
    events.addEventListener("alarm", (e) => show(JSON.parse(e.data)));
    events.addEventListener("program", (e) => show(JSON.parse(e.data)));
    events.addEventListener("reading", (e) => {
      const c = JSON.parse(e.data);
      show(c);
      follow(c);
    });
  }

  // When every chart has been drawn from the log, for a benchmark to read:
  // milliseconds since the page began to load.
  function painted() {
    requestAnimationFrame(() => {
      document.documentElement.dataset.painted = String(Math.round(performance.now()));
    });
  }

  async function start() {
    document.title = T.title;
    document.getElementById("title").textContent = T.title;
    document.getElementById("range-week").textContent = T.week;
    document.getElementById("token-label").textContent = T.token;
    const r = await fetch("/api/controllers");
    const status = await r.json();
    control = status.control;
    programsAllowed = !!status.programs;
    document.getElementById("token").addEventListener("input", tokenChanged);
    document.getElementById("mode").textContent = control ? T.control : T.readOnly;
    document.getElementById("token-form").hidden = !control;
    document.getElementById("token-form").addEventListener("submit", (e) => e.preventDefault());
    status.controllers.forEach(show);
    for (const button of document.querySelectorAll("#range button")) {
      button.addEventListener("click", () => {
        hours = Number(button.dataset.hours);
        for (const b of document.querySelectorAll("#range button"))
          b.setAttribute("aria-pressed", String(b === button));
        Promise.all([...ovens.values()].map(history)).then(painted);
      });
    }
    await Promise.all([...ovens.values()].map(history));
    painted();
    listen();
  }
  start();
})();
