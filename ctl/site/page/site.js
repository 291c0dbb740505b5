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
  };
  const lang = document.documentElement.lang === "en" ? "en" : "pl";
  const T = Object.fromEntries(
    Object.entries(TEXTS).map(([key, texts]) => [key, texts[lang === "en" ? 1 : 0]]));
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
    card.append(o.controls);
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
    o.fields.alarm.textContent = c.alarm || "";
    o.fields.program.textContent = c.program || "";
    o.fields.segment.textContent = c.segment || "";
    o.fields.end.textContent = c.expected_end ? clock.format(new Date(c.expected_end)) : "";
    o.heatingButton.textContent = c.heating ? T.heatingOff : T.heatingOn;
    o.displayButton.textContent = c.display ? T.displayOff : T.displayOn;
    o.controls.hidden = !control;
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

  async function write(o, body) {
    const token = document.getElementById("token").value;
    o.result.textContent = "…";
    try {
      const r = await fetch("/api/controllers/" + o.address, {
        method: "POST", headers: { "Content-Type": "application/json",
          Authorization: "Bearer " + token }, body: JSON.stringify(body),
      });
      const answer = await r.json().catch(() => ({}));
      o.result.textContent = r.ok ? T.done : (r.status === 401 || r.status === 403 ? T.refused
        : T.failed) + (answer.error ? ": " + answer.error : "");
    } catch (e) {
      o.result.textContent = T.failed;
    }
  }

  function listen() {
    const connection = document.getElementById("connection");
    const events = new EventSource("/api/events");
    events.addEventListener("open", () => { connection.textContent = T.live; });
    events.addEventListener("error", () => { connection.textContent = T.lost; });
    events.addEventListener("controllers", (e) => JSON.parse(e.data).forEach(show));
    events.addEventListener("state", (e) => show(JSON.parse(e.data)));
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
