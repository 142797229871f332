#!/usr/bin/env node
// Opens a plctrace report in headless Chromium (DevTools protocol over a
// pipe: nothing to install but the browser), checks the rendered page against
// what the session did, and keeps a screenshot.
//
//   node check_report.js REPORT.html EXPECT.json SCREENSHOT.png
//
// EXPECT.json, from the session's host results (not from the trace):
//   {"ports": {"1": {"answered": n, "unanswered": n, "resends": n,
//   "refusals": n, "ff": n}, ...}, "requests": n, "damaged": n,
//   "max_load_ms": n, "max_bytes": n}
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

// Everything the checks need, read off the rendered page.
function readPage() {
  const num = (el, key) => Number(el.dataset[key] || 0);
  const sum = (els, key) => Array.from(els).reduce((s, el) => s + num(el, key), 0);
  const lanes = Array.from(document.querySelectorAll('#lanes g.lane')).map((g) => ({
    port: g.dataset.port,
    drawn: g.dataset.drawn,
    items: g.querySelectorAll('rect.exchange').length + sum(g.querySelectorAll('rect.bin'), 'count'),
    unanswered: g.querySelectorAll('rect.exchange.unanswered').length,
    ff: sum(g.querySelectorAll('line.mark.ff'), 'count'),
    resends: sum(g.querySelectorAll('line.mark.resend'), 'count'),
    timeouts: sum(g.querySelectorAll('line.mark.timeout'), 'count'),
    refusals: sum(g.querySelectorAll('line.mark.refusal'), 'count'),
  }));
  const histograms = Array.from(document.querySelectorAll('svg.histogram')).map((h) => ({
    port: h.dataset.port,
    total: Number(h.dataset.total),
    scale: h.dataset.scale,
    bins: sum(h.querySelectorAll('rect.bin'), 'count'),
    median: h.querySelector('line.median') ? Number(h.querySelector('line.median').dataset.value) : null,
    p99: h.querySelector('line.p99') ? Number(h.querySelector('line.p99').dataset.value) : null,
  }));
  const axis = () => Array.from(document.querySelectorAll('#axis text.tick')).map((t) => t.textContent);
  const ticks = [];
  ticks.push(axis());
  for (let i = 0; i < 24; i++) {
    window.plcReport.zoom(2);
    ticks.push(axis());
  }
  window.plcReport.reset();
  // the request table sorts by count, both ways
  const th = document.querySelectorAll('#requests th')[1];
  const counts = () => Array.from(document.querySelectorAll('#requests tbody tr')).map((r) => Number(r.cells[1].dataset.v));
  th.click();
  const up = counts();
  th.click();
  const down = counts();
  return {
    lanes, histograms, ticks, up, down,
    requests: document.querySelectorAll('#requests tbody tr').length,
    damaged: Number(document.getElementById('damaged').dataset.total),
    damagedRows: document.querySelectorAll('#damaged tbody tr').length,
    // the page's own script is the only one, and it has no image
    injected: document.querySelectorAll('[data-injected], [id^=injected], img, iframe, object, embed').length +
      document.scripts.length - 1,
    summary: document.querySelector('pre.summary').textContent.length,
  };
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
  const page = evaluated.result.value || { lanes: [], histograms: [], ticks: [] };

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

  // One lane per port used, in port order, with its exchanges and marks.
  const ports = Object.keys(expect.ports).map(Number).sort((a, b) => a - b).map(String);
  check(JSON.stringify(page.lanes.map((l) => l.port)) === JSON.stringify(ports),
    `lanes ${page.lanes.map((l) => l.port)} != ports ${ports}`);
  let answeredAll = 0;
  for (const port of ports) {
    const e = expect.ports[port];
    const lane = page.lanes.find((l) => l.port === port) || {};
    const hist = page.histograms.find((h) => h.port === port) || { bins: 0, total: 0 };
    answeredAll += e.answered;
    const exchanges = e.answered + e.unanswered;
    check(lane.items === exchanges, `port ${port}: ${lane.items} exchanges drawn, ${exchanges} made`);
    // every resend follows a wait that saw no answer, and so does the end of
    // an exchange never answered
    const waits = e.resends + e.unanswered;
    check(lane.timeouts === waits, `port ${port}: ${lane.timeouts} timeout marks, ${waits} waits without answer`);
    check(lane.resends === e.resends, `port ${port}: ${lane.resends} resend marks, ${e.resends} resends`);
    check(lane.refusals === e.refusals, `port ${port}: ${lane.refusals} refusal marks, ${e.refusals} refused`);
    check(lane.ff === e.ff, `port ${port}: ${lane.ff} 0xFF marks, ${e.ff} 0xFF answers`);
    if (lane.drawn === 'items') {
      check(lane.unanswered === e.unanswered, `port ${port}: ${lane.unanswered} unanswered drawn, ${e.unanswered} made`);
    }
    check(hist.bins === e.answered && hist.total === e.answered,
      `port ${port}: histogram holds ${hist.bins} (total ${hist.total}), ${e.answered} answered`);
    if (e.answered > 0) {
      check(hist.median !== null && hist.p99 !== null && hist.median <= hist.p99,
        `port ${port}: median ${hist.median} and p99 ${hist.p99} marked`);
    }
  }
  const overall = page.histograms.find((h) => h.port === 'all') || { bins: 0 };
  check(overall.bins === answeredAll, `overall histogram holds ${overall.bins}, ${answeredAll} answered`);
  if (expect.log_scale !== undefined) {
    check((overall.scale === 'log') === expect.log_scale, `overall histogram on a ${overall.scale} scale`);
  }
  if (expect.requests !== undefined) {
    check(page.requests === expect.requests, `${page.requests} distinct requests, ${expect.requests} sent`);
  }
  const sorted = (a, dir) => a.every((v, i) => i === 0 || dir * (v - a[i - 1]) >= 0);
  check(sorted(page.up, 1) && sorted(page.down, -1), `request table does not sort by count: ${page.up} / ${page.down}`);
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

  const drawn = page.lanes.map((l) => `${l.port}:${l.items}${l.drawn === 'bins' ? 'b' : ''}`).join(' ');
  console.log(`check_report: ${path.basename(reportPath)} ${bytes} bytes, loaded in ${loadMs} ms; lanes ${drawn}; screenshot ${shotPath}`);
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
