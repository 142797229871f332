#!/usr/bin/env node
// Opens a plctrace report in headless Chromium (DevTools protocol over a
// pipe: nothing to install but the browser), checks the rendered page against
// what the session did, and keeps a screenshot.
//
//   node check_report.js REPORT.html EXPECT.json SCREENSHOT.png
//
// EXPECT.json, from the session's host results (not from the trace):
//   {"ports": {"1": {"exchanges": n, "ok": n, "ff": n, "timeout": n,
//   "refused": n, "other": n, "resent": n}, ...}, "requests": n, "damaged": n,
//   "max_load_ms": n, "max_bytes": n, "ramp_port": p}
// Exit 0 when everything holds, 1 with the failed checks listed otherwise.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

const [reportPath, expectPath, shotPath] = process.argv.slice(2);
if (!reportPath || !expectPath || !shotPath) {
  console.error('usage: check_report.js REPORT.html EXPECT.json SCREENSHOT.png');
  process.exit(2);
}
const expect = JSON.parse(fs.readFileSync(expectPath, 'utf8'));
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

function findChromium() {
  if (process.env.PLCTRACE_CHROMIUM) return process.env.PLCTRACE_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return '/usr/bin/chromium';
}

// Minimal DevTools client: NUL-terminated JSON messages on fds 3 (to the
// browser) and 4 (from it).
class Cdp {
  constructor(child) {
    this.out = child.stdio[3];
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = '';
    child.stdio[4].on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        if (message.id && this.pending.has(message.id)) {
          const { resolve, reject } = this.pending.get(message.id);
          this.pending.delete(message.id);
          if (message.error) reject(new Error(JSON.stringify(message.error)));
          else resolve(message.result);
        } else if (message.method) {
          for (const l of this.listeners) l(message);
        }
      }
    });
  }
  send(method, params = {}, sessionId) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.out.write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
  on(listener) {
    this.listeners.push(listener);
  }
}

// Everything the checks need, read off the rendered page, and what the page
// does when driven: zoom, a range chosen, a click on an exchange, a hover
// over a mark.
function readPage() {
  const R = window.plcReport, E = R.records, D = R.data, N = E.t.length;
  const num = (text) => Number(String(text).replace('\u2248', ''));
  const countsTable = () => {
    const out = {};
    document.querySelectorAll('#counts tbody tr').forEach((tr) => {
      const c = { exchanges: num(tr.cells[1].textContent), approx: tr.textContent.indexOf('\u2248') >= 0 };
      tr.querySelectorAll('td[data-col]').forEach((td) => { c[td.dataset.col] = num(td.textContent); });
      out[tr.cells[0].textContent] = c;
    });
    return out;
  };
  const hists = () => Array.from(document.querySelectorAll('svg.hist')).map((h) => ({
    port: h.dataset.port,
    total: Array.from(h.querySelectorAll('rect.bin')).reduce((s, r) => s + Number(r.dataset.count), 0),
    median: h.querySelectorAll('line.median').length, p99: h.querySelectorAll('line.p99').length,
    wait: h.querySelectorAll('line.wait').length,
    caption: h.parentNode.querySelector('figcaption').textContent,
  }));
  const requestRows = () => Array.from(document.querySelectorAll('#requests tbody tr')).map((r) => num(r.cells[1].textContent));
  const out = {
    ports: D.ports.map(String),
    counts: countsTable(),
    labels: Array.from(document.querySelectorAll('.lane-label')).map((d) => ({ port: d.dataset.port, text: d.textContent })),
    drawn: JSON.parse(JSON.stringify(R.drawn())),
    hists: hists(),
    requests: requestRows().length,
    countsTop: document.getElementById('counts').getBoundingClientRect().top,
    firstLaneTop: (document.querySelector('.lane-label') || { getBoundingClientRect: () => ({ top: 1e9 }) }).getBoundingClientRect().top,
    summaryFolded: !document.getElementById('summary-text').open,
    summary: document.querySelector('#summary-text pre').textContent.length,
    damaged: D.damagedTotal,
    damagedRows: document.querySelectorAll('#damaged tbody tr').length,
    sampled: D.sample.answeredWeight > 1 || D.sample.othersWeight > 1,
    // the page's own scripts are the only ones, and it has no image
    injected: document.querySelectorAll('[data-injected], [id^=injected], img, iframe, object, embed').length +
      document.scripts.length - 2,
  };
  // Round trips per port, in time order, for the ramp.
  out.rts = {};
  for (let i = 0; i < N; i++) {
    if (E.rt[i] >= 0) (out.rts[E.p[i]] = out.rts[E.p[i]] || []).push([E.t[i], E.rt[i]]);
  }
  out.span = [D.t0, D.t1];

  // The axis at every zoom step.
  out.ticks = [R.view().labels];
  for (let i = 0; i < 24; i++) {
    R.zoom(2);
    out.ticks.push(R.view().labels);
  }
  R.setView(D.t0, D.t1);

  // A range: from the start to the middle record's.
  const whole = { counts: out.counts, hists: out.hists, requests: requestRows() };
  R.select(D.t0, E.t[Math.floor(N / 2)]);
  out.range = { counts: countsTable(), hists: hists(), requests: requestRows(), text: document.getElementById('range-text').textContent };
  R.select(null);
  out.whole = whole;

  // A click on an exchange whose trace lines the page holds: the details show
  // its lines by number.
  const canvas = document.getElementById('timeline'), box = canvas.getBoundingClientRect();
  let pick = -1;
  for (let i = 0; i < N && pick < 0; i++) if (E.x[i] >= 0 && E.k[i] === 0 && R.data.ports.indexOf(E.p[i]) >= 0) pick = i;
  out.click = { picked: pick };
  if (pick >= 0) {
    const pad = Math.max(1, (E.e[pick] - E.t[pick]) * 0.2);
    R.setView(E.t[pick] - pad, E.e[pick] + pad);
    const x = box.left + (R.x(E.t[pick]) + R.x(E.e[pick])) / 2, y = box.top + R.laneY(E.p[pick]) + R.barRow + 6;
    canvas.dispatchEvent(new MouseEvent('mousedown', { clientX: x, clientY: y, bubbles: true }));
    window.dispatchEvent(new MouseEvent('mouseup', { clientX: x, clientY: y, bubbles: true }));
    const raw = document.querySelector('#details pre.raw');
    out.click.raw = raw ? raw.textContent : '';
    out.click.lines = D.details[E.x[pick]].lines.map((l) => l[0]);
    out.click.details = document.getElementById('details').textContent;
  }
  // A hover over a mark shows what it is.
  let marked = -1;
  for (let i = 0; i < N && marked < 0; i++) if (R.marksOf(i).length && R.data.ports.indexOf(E.p[i]) >= 0) marked = i;
  out.tip = { marked };
  if (marked >= 0) {
    const m = R.marksOf(marked)[0];
    R.setView(m[1] - 50, m[1] + 50);
    canvas.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + R.x(m[1]), clientY: box.top + R.laneY(E.p[marked]) + R.markRow, bubbles: true }));
    const tip = document.getElementById('tip');
    out.tip.shown = tip.style.display === 'block';
    out.tip.text = tip.textContent;
    out.tip.kind = m[0];
    canvas.dispatchEvent(new MouseEvent('mouseleave', { bubbles: true }));
  }
  R.setView(D.t0, D.t1);

  // The request table sorts by count, both ways.
  const th = document.querySelectorAll('#requests th')[1];
  th.click();
  const first = requestRows();
  th.click();
  out.sortA = first;
  out.sortB = requestRows();
  return out;
}

async function main() {
  const userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'plctrace-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--mute-audio', '--hide-scrollbars',
    `--user-data-dir=${userDir}`, '--remote-debugging-pipe', 'about:blank'];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const cdp = new Cdp(child);
  const guard = setTimeout(() => {
    console.error('check_report: the browser did not finish in time\n' + stderr.slice(-2000));
    child.kill('SIGKILL');
    process.exit(1);
  }, 60000);  // inside the tests' time limits, so the browser is not left behind

  const requests = [];
  const errors = [];
  let loaded;
  const loadedPromise = new Promise((resolve) => { loaded = resolve; });
  cdp.on((m) => {
    if (m.method === 'Network.requestWillBeSent') requests.push(m.params.request.url);
    if (m.method === 'Runtime.exceptionThrown') errors.push('exception: ' + JSON.stringify(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    if (m.method === 'Runtime.consoleAPICalled' && (m.params.type === 'error' || m.params.type === 'warning')) errors.push('console: ' + JSON.stringify(m.params.args));
    if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') errors.push('log: ' + m.params.entry.text);
    if (m.method === 'Page.javascriptDialogOpening') {
      // a dialog stops the page until answered: answer it, and fail
      errors.push('dialog: ' + m.params.message);
      cdp.send('Page.handleJavaScriptDialog', { accept: false }, m.sessionId).catch(() => {});
    }
    if (m.method === 'Page.loadEventFired') loaded();
  });

  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => cdp.send(method, params, sessionId);
  await send('Page.enable');
  await send('Runtime.enable');
  await send('Log.enable');
  await send('Network.enable');
  await send('Emulation.setDeviceMetricsOverride', { width: 1400, height: 900, deviceScaleFactor: 1, mobile: false });

  const url = pathToFileURL(path.resolve(reportPath)).href;
  const started = Date.now();
  await send('Page.navigate', { url });
  await loadedPromise;
  const loadMs = Date.now() - started;

  const evaluated = await send('Runtime.evaluate', {
    expression: `(${readPage.toString()})()`, returnByValue: true, awaitPromise: false,
  });
  if (evaluated.exceptionDetails) {
    errors.push('reading the page: ' + JSON.stringify(evaluated.exceptionDetails));
  }
  const page = evaluated.result.value || { ports: [], counts: {}, drawn: {}, hists: [], ticks: [], range: {}, click: {}, tip: {} };

  const metrics = await send('Page.getLayoutMetrics');
  const height = Math.ceil(Math.min(metrics.cssContentSize.height, 6000));
  await send('Emulation.setDeviceMetricsOverride', { width: 1400, height, deviceScaleFactor: 1, mobile: false });
  const shot = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
  fs.writeFileSync(shotPath, Buffer.from(shot.data, 'base64'));

  clearTimeout(guard);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await cdp.send('Browser.close').catch(() => {});
  const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(killer);
  fs.rmSync(userDir, { recursive: true, force: true });

  // No request but the page itself.
  const foreign = requests.filter((u) => u !== url);
  check(foreign.length === 0, `network requests: ${foreign.join(', ')}`);
  check(errors.length === 0, `script errors: ${errors.join(' | ')}`);
  check(page.injected === 0, 'text from the trace became markup');
  check(page.summary > 0, 'no summary text');

  // One lane per port used, in port order, and beside each its counts.
  const ports = Object.keys(expect.ports).map(Number).sort((a, b) => a - b).map(String);
  check(JSON.stringify(page.ports) === JSON.stringify(ports), `lanes ${page.ports} != ports ${ports}`);
  check(page.labels.length === ports.length && page.labels.every((l) => /\d+ answered/.test(l.text)),
    `lane labels: ${JSON.stringify(page.labels.map((l) => l.text))}`);
  check(page.countsTop < 900, `the outcome counts are not on the first screen (at ${page.countsTop} px)`);
  check(page.summaryFolded, 'the summary text is not folded');
  // What the host got, port by port, as the page counts it.
  const near = (got, want, approx) => (approx ? Math.abs(got - want) <= Math.max(2, 0.02 * want) : got === want);
  let exchangesAll = 0;
  for (const port of ports) {
    const e = expect.ports[port], c = page.counts[port] || {}, d = page.drawn[port] || { marks: {} };
    exchangesAll += e.exchanges;
    for (const key of ['timeout', 'resent', 'refused', 'ok', 'ff', 'other']) {
      check(near(c[key], e[key], c.approx && (key === 'ok')), `port ${port}: ${c[key]} ${key} counted, the host got ${e[key]}`);
    }
    check(near(c.exchanges, e.exchanges, c.approx), `port ${port}: ${c.exchanges} exchanges counted, ${e.exchanges} made`);
    check(c.unknown === 0 && c.cut === 0, `port ${port}: ${c.unknown} calls fit no library call, ${c.cut} cut short`);
    if (!page.sampled) {
      check(d.exchanges === e.exchanges, `port ${port}: ${d.exchanges} exchanges drawn, ${e.exchanges} made`);
      check((d.marks.timeout || 0) === e.timeout, `port ${port}: ${d.marks.timeout || 0} timeout marks, ${e.timeout} timeouts`);
      check((d.marks.resent || 0) === e.resent, `port ${port}: ${d.marks.resent || 0} resend marks, ${e.resent} resends`);
      check((d.marks.refused || 0) === e.refused, `port ${port}: ${d.marks.refused || 0} refusal marks, ${e.refused} refused`);
      check((d.marks.ff || 0) === e.ff, `port ${port}: ${d.marks.ff || 0} 0xFF marks, ${e.ff} 0xFF answers`);
    }
    // The round trip over time, under the lane.
    if (e.ok + e.ff > 0) check(d.rtPoints + d.rtBands > 0, `port ${port}: no round trip drawn`);
    const h = page.hists.find((x) => x.port === 'port ' + port) || { total: -1 };
    const answered = (page.rts[port] || []).length;
    check(h.total === answered, `port ${port}: histogram holds ${h.total}, ${answered} answered kept`);
    if (!page.sampled) check(answered === e.ok + e.ff, `port ${port}: ${answered} answered, the host got ${e.ok + e.ff}`);
    if (answered > 0) check(h.median === 1 && h.p99 === 1 && /max /.test(h.caption), `port ${port}: median, p99 or max not shown`);
  }
  check(near(page.counts.all.exchanges, exchangesAll, page.counts.all.approx), `${page.counts.all.exchanges} exchanges in all, ${exchangesAll} made`);

  // The ramp shows at first sight: the round trips rise to their top in the
  // middle of the session and fall again.
  if (expect.ramp_port !== undefined) {
    const rts = page.rts[expect.ramp_port] || [];
    const [t0, t1] = page.span;
    const top = rts.reduce((m, r) => (r[1] > m[1] ? r : m), [0, -1]);
    const at = (top[0] - t0) / (t1 - t0);
    check(top[1] >= 180 && at > 0.3 && at < 0.7, `ramp: top ${top[1]} ms at ${at.toFixed(2)} of the session`);
    check(rts.length > 4 && rts[0][1] < 60 && rts[rts.length - 1][1] < 60, `ramp: starts at ${rts[0] && rts[0][1]}, ends at ${rts.length && rts[rts.length - 1][1]}`);
  }

  // A range changes the figures, the histograms and the request table.
  const sum = (a) => a.reduce((s, v) => s + v, 0);
  const r = page.range;
  check(/^range /.test(r.text || ''), `no range shown: ${r.text}`);
  check(r.counts && r.counts.all.exchanges < page.whole.counts.all.exchanges && r.counts.all.exchanges > 0,
    `the range's exchanges: ${r.counts && r.counts.all.exchanges} of ${page.whole.counts.all.exchanges}`);
  const histAll = (hs) => (hs.find((h) => h.port === 'all ports') || { total: 0 }).total;
  if (histAll(page.whole.hists) > 1) {
    check(histAll(r.hists) < histAll(page.whole.hists), `the range's histogram holds ${histAll(r.hists)} of ${histAll(page.whole.hists)}`);
  }
  check(sum(r.requests) < sum(page.whole.requests), `the range's requests: ${sum(r.requests)} of ${sum(page.whole.requests)}`);

  // A click shows the raw lines of the exchange, with their numbers.
  const c = page.click;
  check(c.picked >= 0, 'no exchange with its lines to click');
  if (c.picked >= 0) {
    check(c.lines.length > 0 && c.lines.every((n) => c.raw.indexOf(String(n) + ' ') >= 0),
      `the click showed ${JSON.stringify(c.raw).slice(0, 300)}, lines ${c.lines}`);
    check(/when/.test(c.details) && /request/.test(c.details), 'the details lack the time or the request');
  }
  check(page.tip.marked < 0 || (page.tip.shown && page.tip.text.length > 10), `no tooltip over a ${page.tip.kind} mark`);

  if (expect.requests !== undefined) {
    check(page.requests === expect.requests, `${page.requests} distinct requests, ${expect.requests} sent`);
  }
  const sorted = (a, dir) => a.every((v, i) => i === 0 || dir * (v - a[i - 1]) >= 0);
  check((sorted(page.sortA, 1) && sorted(page.sortB, -1)) || (sorted(page.sortA, -1) && sorted(page.sortB, 1)),
    `request table does not sort by count: ${page.sortA} / ${page.sortB}`);
  if (expect.damaged !== undefined) {
    check(page.damaged === expect.damaged, `${page.damaged} damaged lines listed, ${expect.damaged} written`);
    check(page.damagedRows > 0 || expect.damaged === 0, 'damaged lines not shown');
  }

  // The axis stays readable: at every zoom level distinct labels, more than one.
  page.ticks.forEach((labels, level) => {
    check(labels.length >= 2 && new Set(labels).size === labels.length,
      `axis at zoom 2^${level}: ${JSON.stringify(labels)}`);
  });

  const bytes = fs.statSync(reportPath).size;
  if (expect.max_bytes) check(bytes <= expect.max_bytes, `report is ${bytes} bytes, more than ${expect.max_bytes}`);
  if (expect.max_load_ms) check(loadMs <= expect.max_load_ms, `report took ${loadMs} ms to load, more than ${expect.max_load_ms}`);

  const drawn = page.ports.map((p) => `${p}:${(page.drawn[p] || {}).exchanges}`).join(' ');
  console.log(`check_report: ${path.basename(reportPath)} ${bytes} bytes, loaded in ${loadMs} ms${page.sampled ? ' (sampled)' : ''}; lanes ${drawn}; screenshot ${shotPath}`);
  if (failures.length) {
    for (const f of failures) console.log('FAILED: ' + f);
    process.exit(1);
  }
  console.log('check_report: all checks hold');
}

main().catch((e) => {
  console.error('check_report: ' + (e.stack || e));
  process.exit(1);
});
