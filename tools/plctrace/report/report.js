// The script of plctrace's report, inlined into every page. It draws from the
// data plctrace put in the page (the element #report-data): one lane per port
// with its exchanges and marks, under it the round trip over time, the
// outcome counts beside the lanes, histograms and the request table; a range
// dragged on the axis computes the figures, histograms and table again for
// it. The browser check drives it through window.plcReport.
(function () {
  'use strict';
  var D = JSON.parse(document.getElementById('report-data').textContent);
  var N = D.ex.t.length;
  // Flags of a record (trace/outcome.h, as the page carries them).
  var F_RESENT = 1, F_LATE = 2, F_RESEND_DISCARDED = 4, F_SECOND_FETCH = 8, F_REFETCHED = 16,
      F_OTHER = 32, F_SEND_FAILED = 64, F_CUT = 128, F_INFERRED = 256, F_SAMPLED = 512, F_RESEND_TRIED = 1024,
      F_RESEND_REFUSED = 2048, F_EARLIER = 4096, F_ANSWERED_LATER = 8192;

  // The records, column by column: the starts and lines come as differences
  // from the record before, the other times from the record's start; each
  // stands for one exchange, or for its share of a sample.
  var E = (function (x) {
    var e = {t: new Float64Array(N), e: new Float64Array(N), rt: x.rt, wt: x.wt, r: new Float64Array(N),
             l: new Float64Array(N), p: x.p, c: x.c, o: x.o, k: x.k, cl: x.cl, f: x.f, q: x.q, x: x.x, n: new Float64Array(N),
             w: new Float64Array(N)};
    var t = 0, n = 0;
    for (var i = 0; i < N; i++) {
      t += x.t[i];
      n += x.n[i];
      e.t[i] = t;
      e.e[i] = t + x.d[i];
      e.r[i] = x.r[i] >= 0 ? t + x.r[i] : -1;
      e.l[i] = x.l[i] >= 0 ? t + x.l[i] : -1;
      e.n[i] = n;
      e.w[i] = x.f[i] & F_SAMPLED ? D.sample.answeredWeight : D.sample.othersWeight;
    }
    return e;
  })(D.ex);

  // Kinds of a record.
  var K_EXCHANGE = 0, K_UNKNOWN = 1, K_GET_PORT = 2, K_FREE_PORT = 3, K_OPEN = 4, K_CLOSE = 5;
  var NONE = -32768;

  // ---- what each record counts as ------------------------------------------

  // The columns of the outcome counts, in the order that matters at the
  // machine: timeouts first, wrong answers, then resends, refusals, late answers.
  var COLUMNS = [
    {key: 'timeout', title: 'timeouts (103, 101)', tip: 'no answer within the wait: the host got 103, or 101 when the resend after the first wait was refused'},
    {key: 'earlier', title: 'answers of an earlier request', tip: 'the receive got the answer of a request sent before the host\'s last one: the host holds the wrong answer'},
    {key: 'resent', title: 'resends attempted', tip: 'HSL resends tried after a wait that ran out, as the library\'s counter UNITObis(-1) counts them; those the driver refused gave 101'},
    {key: 'refused', title: 'refused', tip: 'the driver refused: 105 port busy, 6 send or fetch refused, 3 no port, 1 release refused, -1 open refused'},
    {key: 'late', title: 'late answers thrown away', tip: 'an answer that came after the host gave up; the next send threw it away'},
    {key: 'ok', title: 'answered (0)', tip: 'the answer stood in the host\'s record'},
    {key: 'ff', title: '0xFF (146)', tip: 'the answer began with 0xFF: the PLC reported an error'},
    {key: 'other', title: 'other', tip: '102 refetch failed, 104 does not fit, 1 too long, 2 empty, and a sender that was not received'},
    {key: 'unknown', title: 'fit no call', tip: 'driver calls that fit no library call (a host calling the driver itself, lines missing)'},
    {key: 'cut', title: 'cut short', tip: 'the trace ends inside the call'}
  ];

  // The one column a record's result falls in, as plctrace counted it
  // (resent and late are flags).
  function column(i) {
    return D.columns[E.cl[i]] || null;
  }

  var CODE_TEXT = {
    '0': 'answered', '146': 'answer begins with 0xFF', '103': 'no answer within the wait', '101': 'the HSL resend was refused',
    '105': 'the port cannot take a new request', '6': 'the driver refused', '102': 'the answer did not fit; none came after it',
    '104': 'the answer does not fit the record', '1': 'too long', '2': 'empty request', '3': 'no port', '-1': 'open refused'
  };

  // ---- formatting ------------------------------------------------------------

  function pad(n, k) {
    n = String(n);
    while (n.length < k) n = '0' + n;
    return n;
  }
  function ms(v) {
    if (v < 0) return '-';
    return v >= 1000 ? (v / 1000).toFixed(3) + ' s' : v.toFixed(3) + ' ms';
  }
  function esc(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }
  // The time t (ms on the page's axis) as the trace tells it: the wall clock
  // when it has one, else the time since its start. `digits` of the ms shown.
  function when(t, digits) {
    if (D.wall) {
      // Rounded once, to the digits shown, so that neighbours never read the same.
      var scale = Math.pow(10, Math.max(0, digits - 3)), perSecond = 1000 * scale, perDay = 86400 * perSecond;
      var units = Math.round((D.T0 + t) * scale), inDay = ((units % perDay) + perDay) % perDay;
      var s = Math.floor(inDay / perSecond), f = inDay - s * perSecond;
      var text = pad(Math.floor(s / 3600), 2) + ':' + pad(Math.floor(s / 60) % 60, 2) + ':' + pad(s % 60, 2);
      if (digits > 0) text += '.' + pad(digits >= 3 ? f : Math.floor(f / Math.pow(10, 3 - digits)), digits);
      return text;
    }
    return t >= 10000 ? (t / 1000).toFixed(Math.max(0, digits)) + ' s' : t.toFixed(Math.max(0, digits - 3)) + ' ms';
  }
  function dateOf(t) {
    var d = new Date(D.T0 + t);
    return d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1, 2) + '-' + pad(d.getUTCDate(), 2);
  }

  // ---- state -------------------------------------------------------------------

  var T0 = D.t0, T1 = Math.max(D.t1, D.t0 + 1);
  var view = {a: T0, b: T1};
  var range = null;  // {a, b}: the chosen range; null for the whole trace
  var ports = D.ports, laneOf = {};
  ports.forEach(function (p, i) { laneOf[p] = i; });
  var chosen = -1;   // the record whose details show

  function inRange(i) {
    if (!range) return true;
    return E.t[i] <= range.b && E.e[i] >= range.a;
  }

  // ---- figures -------------------------------------------------------------------

  function emptyCounts() {
    var c = {exchanges: 0, calls: 0, approx: {}, codes: {}};
    COLUMNS.forEach(function (col) { c[col.key] = 0; });
    return c;
  }
  function countInto(c, i) {
    var w = E.w[i], rough = w !== 1;
    c.calls += w;
    if (E.k[i] === K_EXCHANGE && !(E.f[i] & F_CUT)) {
      c.exchanges += w;
      if (rough) c.approx.exchanges = true;
    }
    var col = column(i);
    if (col) {
      c[col] += w;
      if (rough) c.approx[col] = true;
    }
    if (E.f[i] & F_RESEND_TRIED) c.resent += w;
    if (E.f[i] & F_LATE) c.late += w;
    if (E.c[i] !== NONE) {
      var key = (E.k[i] === K_EXCHANGE ? '' : ['', '', 'Get_Port ', 'Free_Port ', 'open ', 'close '][E.k[i]]) + E.c[i];
      c.codes[key] = (c.codes[key] || 0) + w;
    }
  }
  function figures() {
    var all = emptyCounts(), per = {};
    ports.forEach(function (p) { per[p] = emptyCounts(); });
    for (var i = 0; i < N; i++) {
      if (!inRange(i)) continue;
      countInto(all, i);
      if (per[E.p[i]]) countInto(per[E.p[i]], i);
    }
    // The whole trace's counts are exact: plctrace counted every record.
    if (!range && D.exact) {
      var exact = function (c, x) {
        if (!x) return;
        c.exchanges = x.exchanges;
        COLUMNS.forEach(function (col) { if (x[col.key] !== undefined) c[col.key] = x[col.key]; });
        c.approx = {};
      };
      exact(all, D.exact.all);
      ports.forEach(function (p) { exact(per[p], D.exact.ports[String(p)]); });
    }
    return {all: all, ports: per};
  }

  function quantile(sorted, q) {
    if (!sorted.length) return 0;
    var k = Math.ceil(q * sorted.length);
    return sorted[Math.max(0, Math.min(k, sorted.length) - 1)];
  }
  function median(sorted) {
    var n = sorted.length;
    if (!n) return 0;
    return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

  // Round trips of the answered exchanges in the range, per port and all.
  // Past its limits a report keeps a uniform sample of the answered
  // exchanges, each standing for as many (D.sample): the sample's spread is
  // the trace's.
  function roundTrips() {
    var out = {all: []};
    ports.forEach(function (p) { out[p] = []; });
    for (var i = 0; i < N; i++) {
      if (E.rt[i] < 0 || !inRange(i)) continue;
      out.all.push(E.rt[i]);
      if (out[E.p[i]]) out[E.p[i]].push(E.rt[i]);
    }
    Object.keys(out).forEach(function (k) { out[k].sort(function (x, y) { return x - y; }); });
    return out;
  }

  function requests() {
    var rows = {};
    for (var i = 0; i < N; i++) {
      if (E.k[i] !== K_EXCHANGE || E.q[i] < 0 || !inRange(i)) continue;
      var r = rows[E.q[i]] || (rows[E.q[i]] = {head: D.prefixes[E.q[i]], count: 0, answered: 0, failures: 0, rts: []});
      var w = E.w[i];
      r.count += w;
      if (E.rt[i] >= 0) {
        r.answered += w;
        r.rts.push(E.rt[i]);
      }
      var col = column(i);
      if (col !== 'ok') r.failures += w;
    }
    return Object.keys(rows).map(function (k) {
      var r = rows[k];
      r.rts.sort(function (x, y) { return x - y; });
      r.median = median(r.rts);
      r.p99 = quantile(r.rts, 0.99);
      r.max = r.rts.length ? r.rts[r.rts.length - 1] : 0;
      delete r.rts;
      return r;
    });
  }

  // ---- the outcome counts, first thing on the page ---------------------------------

  var approxMark = '\u2248';
  function cell(count, approx) {
    return (approx && count ? approxMark : '') + Math.round(count);
  }
  function codesTip(c) {
    return Object.keys(c.codes).sort().map(function (k) { return k + ': ' + Math.round(c.codes[k]); }).join(', ');
  }
  function renderCounts(f) {
    var html = '<thead><tr><th>port</th><th>exchanges</th>';
    COLUMNS.forEach(function (col) { html += '<th title="' + esc(col.tip) + '">' + esc(col.title) + '</th>'; });
    html += '</tr></thead><tbody>';
    function row(name, c, cls) {
      var r = '<tr class="' + cls + '" title="' + esc(codesTip(c)) + '"><th>' + name + '</th><td>' + cell(c.exchanges, c.approx.exchanges) + '</td>';
      COLUMNS.forEach(function (col) {
        r += '<td data-col="' + col.key + '" class="' + (c[col.key] ? 'n ' + col.key : 'z') + '">' + cell(c[col.key], c.approx[col.key]) + '</td>';
      });
      return r + '</tr>';
    }
    html += row('all', f.all, 'all');
    ports.forEach(function (p) { html += row(p < 0 ? 'link' : String(p), f.ports[p], 'port'); });
    document.getElementById('counts').innerHTML = html + '</tbody>';
    document.getElementById('range-text').textContent = range
      ? 'range ' + when(range.a, 3) + ' to ' + when(range.b, 3) + ' (' + ms(range.b - range.a) + ')'
      : 'the whole trace';
    document.getElementById('clear-range').disabled = !range;
  }

  // Beside each lane: its port's counts, the ones that matter first.
  function renderLaneLabels(f) {
    var html = '';
    ports.forEach(function (p) {
      var c = f.ports[p], parts = [];
      ['timeout', 'earlier', 'resent', 'refused', 'late'].forEach(function (k) {
        if (c[k]) parts.push('<span class="' + k + '">' + cell(c[k], c.approx[k]) + ' ' + {timeout: 'timeouts', earlier: 'wrong answer', resent: 'resends', refused: 'refused', late: 'late'}[k] + '</span>');
      });
      parts.push('<span class="ok">' + cell(c.ok + c.ff, c.approx.ok || c.approx.ff) + ' answered</span>');
      html += '<div class="lane-label" data-port="' + p + '" style="height:' + LANE_H + 'px"><b>' + (p < 0 ? 'link, no port' : 'port ' + p) + '</b>' +
              '<div class="lane-counts">' + parts.join(' ') + '</div></div>';
    });
    document.getElementById('lane-labels').innerHTML = html;
  }

  // ---- the timeline: lanes and the round trip over time --------------------------------

  var BAR_H = 18, MARK_ROW = 14, RT_H = 90, LANE_H = BAR_H + MARK_ROW + RT_H + 10, AXIS_H = 30;
  var canvas = document.getElementById('timeline'), axisCanvas = document.getElementById('axis');
  var ctx = canvas.getContext('2d'), actx = axisCanvas.getContext('2d');
  var width = 0, ratio = 1;
  var hits = [];  // [x0, y0, x1, y1, record, what] of the last drawing, for hover and click

  var COLOR = {ok: '#3b78c4', ok2: '#6a9ad6', ff: '#8e44ad', timeout: '#e0452b', earlier: '#c0003c', refused: '#222', other: '#d98c1f',
               unknown: '#999', cut: '#bbb', late: '#f39c12', resent: '#d4b100', wait: '#e67e22'};

  function size() {
    ratio = window.devicePixelRatio || 1;
    width = Math.max(300, canvas.parentNode.clientWidth || 900);
    var h = LANE_H * ports.length + 4;
    [[canvas, h], [axisCanvas, AXIS_H]].forEach(function (c) {
      c[0].width = Math.round(width * ratio);
      c[0].height = Math.round(c[1] * ratio);
      c[0].style.width = width + 'px';
      c[0].style.height = c[1] + 'px';
    });
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    actx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
  function X(t) { return (t - view.a) / (view.b - view.a) * width; }
  function T(x) { return view.a + x / width * (view.b - view.a); }

  // A step of 1, 2 or 5 times a power of ten that cuts `span` into about n.
  function step125(span, n) {
    var raw = span / n, p = Math.pow(10, Math.floor(Math.log10(raw))), m = raw / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
  }
  function axisStep(span, n) {
    if (!D.wall || span / n < 1000) return step125(span, n);
    var nice = [1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000, 1800000, 3600000,
                7200000, 10800000, 21600000, 43200000, 86400000];
    for (var i = 0; i < nice.length; i++) if (nice[i] >= span / n) return nice[i];
    return step125(span / 86400000, n) * 86400000;
  }
  var lastLabels = [];
  function drawAxis() {
    actx.clearRect(0, 0, width, AXIS_H);
    var wide = D.wall ? 110 : 80, span = view.b - view.a, stepMs = axisStep(span, Math.max(2, Math.floor(width / wide)));
    var digits = stepMs >= 1000 ? 0 : Math.min(6, 3 + Math.max(0, -Math.floor(Math.log10(stepMs) + 1e-9)));
    actx.fillStyle = '#333';
    actx.strokeStyle = '#999';
    actx.font = '11px sans-serif';
    actx.textAlign = 'center';
    lastLabels = [];
    var base = D.wall ? D.T0 : 0;
    for (var t = Math.ceil((view.a + base) / stepMs) * stepMs - base; t <= view.b + stepMs * 1e-9; t += stepMs) {
      var x = X(t);
      if (x < wide / 2 - 10 || x > width - wide / 2 + 10) continue;
      var text = when(t, digits);
      if (D.wall && span > 86400000 / 2) text = dateOf(t) + ' ' + text;
      actx.beginPath();
      actx.moveTo(x, 20);
      actx.lineTo(x, 28);
      actx.stroke();
      actx.fillText(text, x, 14);
      lastLabels.push(text);
    }
    if (range) {
      actx.fillStyle = 'rgba(255, 200, 0, 0.35)';
      actx.fillRect(X(range.a), 0, Math.max(1, X(range.b) - X(range.a)), AXIS_H);
    }
    if (drag && drag.mode === 'select') {
      actx.fillStyle = 'rgba(0, 120, 255, 0.25)';
      actx.fillRect(Math.min(drag.x0, drag.x1), 0, Math.abs(drag.x1 - drag.x0), AXIS_H);
    }
    document.getElementById('view-text').textContent = 'showing ' + when(view.a, 3) + ' to ' + when(view.b, 3) +
      (view.b - view.a < T1 - T0 ? ' (x' + ((T1 - T0) / (view.b - view.a)).toFixed(1) + ')' : '');
  }

  // The marks: shape and colour both tell them apart.
  function mark(kind, x, y) {
    var s = 4;
    ctx.beginPath();
    if (kind === 'timeout') {
      ctx.strokeStyle = COLOR.timeout;
      ctx.lineWidth = 2;
      ctx.moveTo(x - s, y - s); ctx.lineTo(x + s, y + s); ctx.moveTo(x + s, y - s); ctx.lineTo(x - s, y + s);
      ctx.stroke();
      ctx.lineWidth = 1;
      return;
    }
    if (kind === 'resent') {
      ctx.fillStyle = COLOR.resent;
      ctx.moveTo(x, y - s); ctx.lineTo(x + s, y + s); ctx.lineTo(x - s, y + s); ctx.closePath();
      ctx.fill();
      ctx.strokeStyle = '#6b5a00';
      ctx.stroke();
      return;
    }
    if (kind === 'refused') {
      ctx.fillStyle = COLOR.refused;
      ctx.fillRect(x - s + 0.5, y - s + 0.5, 2 * s - 1, 2 * s - 1);
      return;
    }
    if (kind === 'late') {
      ctx.fillStyle = COLOR.late;
      ctx.moveTo(x, y - s - 1); ctx.lineTo(x + s + 1, y); ctx.lineTo(x, y + s + 1); ctx.lineTo(x - s - 1, y); ctx.closePath();
      ctx.fill();
      return;
    }
    if (kind === 'earlier') {
      // the wrong answer: a red ring with a bar through it
      ctx.strokeStyle = COLOR.earlier;
      ctx.lineWidth = 2;
      ctx.arc(x, y, s, 0, 2 * Math.PI);
      ctx.moveTo(x - s, y + s); ctx.lineTo(x + s, y - s);
      ctx.stroke();
      ctx.lineWidth = 1;
      return;
    }
    if (kind === 'ff') {
      ctx.fillStyle = COLOR.ff;
      ctx.arc(x, y, s - 0.5, 0, 2 * Math.PI);
      ctx.fill();
      return;
    }
    if (kind === 'unknown') {
      ctx.strokeStyle = '#666';
      ctx.strokeRect(x - s + 0.5, y - s + 0.5, 2 * s - 1, 2 * s - 1);
      ctx.moveTo(x - s, y + s); ctx.lineTo(x + s, y - s);
      ctx.stroke();
      return;
    }
    // cut: a tall bar
    ctx.fillStyle = '#777';
    ctx.fillRect(x - 1, y - s - 2, 2, 2 * s + 4);
  }

  // The marks of a record: what kind, and where in time.
  function marksOf(i) {
    var out = [], col = column(i);
    // A resend tried: where it was sent, or (refused) where the receive ended.
    if (E.f[i] & F_RESEND_TRIED) out.push(['resent', E.f[i] & F_RESENT && E.r[i] >= 0 ? E.r[i] : E.e[i]]);
    if (col === 'timeout') out.push(['timeout', E.e[i]]);
    else if (col === 'earlier') out.push(['earlier', E.e[i]]);
    else if (col === 'refused') out.push(['refused', E.e[i]]);
    else if (col === 'ff') out.push(['ff', E.e[i]]);
    else if (col === 'unknown') out.push(['unknown', E.t[i]]);
    else if (col === 'cut') out.push(['cut', E.e[i]]);
    if (E.f[i] & F_LATE && E.l[i] >= 0) out.push(['late', E.l[i]]);
    return out;
  }

  function barColor(i, odd) {
    var col = column(i);
    if (col === 'ok') return odd ? COLOR.ok2 : COLOR.ok;
    return COLOR[col] || COLOR.other;
  }

  var drawn = {};  // per port: exchanges and marks of each kind in the view, for the check
  function drawTimeline() {
    ctx.clearRect(0, 0, width, canvas.height / ratio);
    hits = [];
    drawn = {};
    var firstIn = lowerBound(view.a - maxDuration), order = {};
    ports.forEach(function (p, lane) {
      var y = lane * LANE_H;
      ctx.fillStyle = lane % 2 ? '#fafafa' : '#f3f5f8';
      ctx.fillRect(0, y, width, LANE_H - 2);
      drawn[p] = {exchanges: 0, marks: {}, rtPoints: 0, rtBands: 0};
      order[p] = 0;
    });
    // Run boundaries.
    ctx.strokeStyle = '#c33';
    ctx.setLineDash([4, 3]);
    D.runs.forEach(function (r, k) {
      if (k === 0 && r.t0 <= T0) return;
      var x = X(r.t0);
      if (x < 0 || x > width) return;
      ctx.beginPath();
      ctx.moveTo(x + 0.5, 0);
      ctx.lineTo(x + 0.5, LANE_H * ports.length);
      ctx.stroke();
      hits.push([x - 3, 0, x + 3, LANE_H * ports.length, -1, 'run ' + (k + 1) + ': ' + r.label]);
    });
    ctx.setLineDash([]);
    // Bars: the answered ones first, so that no failure is painted over.
    for (var pass = 0; pass < 2; pass++) {
      for (var i = firstIn; i < N && E.t[i] <= view.b; i++) {
        var lane = laneOf[E.p[i]];
        if (lane === undefined || E.e[i] < view.a) continue;
        var ok = column(i) === 'ok';
        if ((pass === 0) !== ok) continue;
        var x0 = X(E.t[i]), x1 = X(E.e[i]);
        // A pixel gap at the end keeps exchanges back to back apart.
        var w = Math.max(1, x1 - x0 - (x1 - x0 > 3 ? 1 : 0));
        var y = lane * LANE_H + MARK_ROW;
        ctx.fillStyle = barColor(i, (order[E.p[i]]++) % 2 === 1);
        ctx.fillRect(x0, y, w, BAR_H);
        if (E.k[i] === K_EXCHANGE || E.k[i] === K_UNKNOWN) drawn[E.p[i]].exchanges += 1;
        hits.push([x0 - 1, y, x0 + w + 1, y + BAR_H, i, null]);
      }
    }
    // Marks above the bars.
    for (i = firstIn; i < N && E.t[i] <= view.b + maxMarkLag; i++) {
      lane = laneOf[E.p[i]];
      if (lane === undefined) continue;
      var ms_ = marksOf(i);
      for (var k = 0; k < ms_.length; k++) {
        var mx = X(ms_[k][1]);
        if (mx < -5 || mx > width + 5) continue;
        var my = lane * LANE_H + MARK_ROW / 2 + 1;
        mark(ms_[k][0], mx, my);
        var dm = drawn[E.p[i]].marks;
        dm[ms_[k][0]] = (dm[ms_[k][0]] || 0) + 1;
        hits.push([mx - 5, my - 6, mx + 5, my + 6, i, ms_[k][0]]);
      }
    }
    ports.forEach(function (p, lane) { drawRoundTrips(p, lane * LANE_H + MARK_ROW + BAR_H + 4); });
    if (range) {
      ctx.fillStyle = 'rgba(255, 200, 0, 0.18)';
      ctx.fillRect(X(range.a), 0, Math.max(1, X(range.b) - X(range.a)), LANE_H * ports.length);
    }
    if (chosen >= 0) {
      lane = laneOf[E.p[chosen]];
      if (lane !== undefined) {
        ctx.strokeStyle = '#000';
        ctx.lineWidth = 2;
        var cx0 = X(E.t[chosen]), cx1 = X(E.e[chosen]);
        ctx.strokeRect(cx0 - 2, lane * LANE_H + MARK_ROW - 2, Math.max(4, cx1 - cx0 + 4), BAR_H + 4);
        ctx.lineWidth = 1;
      }
    }
  }

  // Under each lane: every answered exchange's round trip at its time, a
  // point each or, where they crowd a pixel column, the column's least,
  // median and largest; the exchanges per second; the host's wait.
  var rtTop = {};
  function drawRoundTrips(p, y) {
    var cols = Math.ceil(width), values = [], counts = new Float64Array(cols), maxRt = 0;
    var wait = D.waits[p] || -1, firstIn = lowerBound(view.a - maxDuration);
    for (var c = 0; c < cols; c++) values.push(null);
    for (var i = firstIn; i < N && E.t[i] <= view.b; i++) {
      if (E.p[i] !== p || E.k[i] !== K_EXCHANGE) continue;
      var x = Math.floor(X(E.t[i]));
      if (x < 0 || x >= cols) continue;
      counts[x] += E.w[i];
      if (E.rt[i] < 0) continue;
      (values[x] || (values[x] = [])).push(E.rt[i]);
      if (E.rt[i] > maxRt) maxRt = E.rt[i];
    }
    var top = Math.max(maxRt, wait) * 1.1 || 1;
    rtTop[p] = top;
    var h = RT_H - 14;
    function Y(v) { return y + 12 + h - v / top * h; }
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, y, width, RT_H);
    ctx.strokeStyle = '#ddd';
    ctx.strokeRect(0.5, y + 0.5, width - 1, RT_H - 1);
    // Exchanges per second, a light grey area on a scale of its own,
    // counted over buckets a few pixels wide so that one exchange is no spike.
    var bucket = 24, buckets = Math.ceil(cols / bucket), rate = new Float64Array(buckets), maxRate = 0;
    var perBucket = (view.b - view.a) / width * bucket / 1000;
    for (c = 0; c < cols; c++) rate[Math.floor(c / bucket)] += counts[c];
    for (c = 0; c < buckets; c++) maxRate = Math.max(maxRate, rate[c] / perBucket);
    if (maxRate > 0) {
      ctx.fillStyle = 'rgba(0, 0, 0, 0.06)';
      for (c = 0; c < buckets; c++) {
        var rh = rate[c] / perBucket / maxRate * h;
        ctx.fillRect(c * bucket, y + 12 + h - rh, Math.min(bucket, cols - c * bucket), rh);
      }
    }
    // The round trips.
    var crowded = 0, used = 0;
    for (c = 0; c < cols; c++) if (values[c]) { used++; if (values[c].length > 2) crowded++; }
    var band = crowded > used / 4;
    for (c = 0; c < cols; c++) {
      var v = values[c];
      if (!v) continue;
      if (band && v.length > 1) {
        v.sort(function (a, b) { return a - b; });
        ctx.fillStyle = 'rgba(59, 120, 196, 0.35)';
        ctx.fillRect(c, Y(v[v.length - 1]), 1, Math.max(1, Y(v[0]) - Y(v[v.length - 1])));
        ctx.fillStyle = '#1d4f91';
        ctx.fillRect(c, Y(median(v)) - 0.5, 1, 1.5);
        drawn[p].rtBands += 1;
      } else {
        ctx.fillStyle = '#1d4f91';
        for (var k = 0; k < v.length; k++) {
          ctx.beginPath();
          ctx.arc(c + 0.5, Y(v[k]), 2.2, 0, 2 * Math.PI);
          ctx.fill();
          drawn[p].rtPoints += 1;
        }
      }
    }
    if (wait > 0) {
      ctx.strokeStyle = COLOR.wait;
      ctx.setLineDash([5, 4]);
      ctx.beginPath();
      ctx.moveTo(0, Y(wait) + 0.5);
      ctx.lineTo(width, Y(wait) + 0.5);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    ctx.fillStyle = '#555';
    ctx.font = '10px sans-serif';
    ctx.textAlign = 'left';
    ctx.fillText('round trip, up to ' + ms(top) + (wait > 0 ? '; - - the host\'s wait ' + ms(wait) : '') +
                 (maxRate > 0 ? '; grey area: exchanges per second, up to ' + maxRate.toFixed(maxRate < 10 ? 1 : 0) : ''), 4, y + 10);
  }

  // ---- histograms ---------------------------------------------------------------------

  function renderHistograms(rts) {
    var all = rts.all, box = document.getElementById('histograms');
    if (!all.length) {
      box.innerHTML = '<p>No answered exchange in ' + (range ? 'the range' : 'the trace') + '.</p>';
      return;
    }
    var lo = all[0], hi = all[all.length - 1], waits = [];
    ports.forEach(function (p) { if (D.waits[p] > 0) waits.push(D.waits[p]); });
    var waitAll = waits.length ? Math.max.apply(null, waits) : -1;
    if (waitAll > hi) hi = waitAll;
    var log = lo > 0 && hi / lo > 50, BINS = 60;
    function pos(v) {
      if (hi <= lo) return 0;
      return log ? Math.log(Math.max(v, lo) / lo) / Math.log(hi / lo) : (v - lo) / (hi - lo);
    }
    var W = 560, H = 90, html = '<p class="note">One x axis for all ports' + (log ? ', log scale' : '') +
        '; counts on a log scale, so that a few late answers show; - - the host\'s wait.</p>';
    function one(name, values, wait) {
      var bins = [], n = values.length;
      for (var b = 0; b < BINS; b++) bins.push(0);
      values.forEach(function (v) { bins[Math.min(BINS - 1, Math.floor(pos(v) * BINS))]++; });
      var top = 0;
      bins.forEach(function (c) { top = Math.max(top, c); });
      var svg = '<svg class="hist" data-port="' + name + '" viewBox="0 0 ' + W + ' ' + (H + 16) + '" width="' + W + '" height="' + (H + 16) + '">';
      bins.forEach(function (c, b) {
        if (!c) return;
        var h = Math.max(1.5, Math.log(1 + c) / Math.log(1 + top) * H);
        svg += '<rect class="bin" data-count="' + c + '" x="' + (b * W / BINS + 0.5) + '" y="' + (H - h) + '" width="' +
               (W / BINS - 1) + '" height="' + h + '"><title>' + c + ' exchanges</title></rect>';
      });
      if (n) {
        var med = median(values), p99 = quantile(values, 0.99);
        [[med, '#2a2', 'median'], [p99, '#c22', 'p99']].forEach(function (m) {
          var x = pos(m[0]) * W;
          svg += '<line class="' + m[2] + '" x1="' + x + '" x2="' + x + '" y1="0" y2="' + H + '" stroke="' + m[1] + '"/>';
        });
      }
      if (wait > 0) {
        var wx = pos(wait) * W;
        svg += '<line class="wait" x1="' + wx + '" x2="' + wx + '" y1="0" y2="' + H + '" stroke="#e67e22" stroke-dasharray="4 3"/>';
      }
      svg += '<line x1="0" x2="' + W + '" y1="' + H + '" y2="' + H + '" stroke="#888"/>';
      svg += '<text x="0" y="' + (H + 13) + '" class="tick">' + ms(lo) + '</text><text x="' + W + '" y="' + (H + 13) +
             '" class="tick" text-anchor="end">' + ms(hi) + '</text></svg>';
      var caption = '<b>' + name + '</b>: ' + n + ' answered' + (n ? ', median ' + ms(median(values)) + ', p99 ' +
                    ms(quantile(values, 0.99)) + ', max ' + ms(values[n - 1]) : '') + ', tallest bin ' + top;
      return '<figure>' + svg + '<figcaption>' + caption + '</figcaption></figure>';
    }
    html += one('all ports', all, waitAll);
    ports.forEach(function (p) { html += one('port ' + p, rts[p], D.waits[p] || -1); });
    box.innerHTML = html;
  }

  // ---- the request table ----------------------------------------------------------------

  var sortKey = 'count', sortDown = true;
  function renderRequests() {
    var rows = requests(), approx = D.sample.answeredWeight > 1 || D.sample.othersWeight > 1;
    rows.sort(function (a, b) {
      var x = a[sortKey], y = b[sortKey], d = typeof x === 'string' ? (x < y ? -1 : x > y ? 1 : 0) : x - y;
      return sortDown ? -d : d;
    });
    var cols = [['head', 'request (first bytes)'], ['count', 'sent'], ['answered', 'answered'], ['median', 'median'],
                ['p99', 'p99'], ['max', 'max'], ['failures', 'failures']];
    var html = '<thead><tr>';
    cols.forEach(function (c) {
      html += '<th data-key="' + c[0] + '" class="sortable' + (c[0] === sortKey ? (sortDown ? ' down' : ' up') : '') + '">' + c[1] + '</th>';
    });
    html += '</tr></thead><tbody>';
    rows.forEach(function (r) {
      html += '<tr><td class="hex">' + esc(r.head) + '</td><td>' + cell(r.count, approx) + '</td><td>' + cell(r.answered, approx) +
              '</td><td>' + ms(r.answered ? r.median : -1) + '</td><td>' + ms(r.answered ? r.p99 : -1) + '</td><td>' +
              ms(r.answered ? r.max : -1) + '</td><td>' + cell(r.failures, approx) + '</td></tr>';
    });
    var table = document.getElementById('requests');
    table.innerHTML = html + '</tbody>';
    table.querySelectorAll('th.sortable').forEach(function (th) {
      th.onclick = function () {
        var k = th.dataset.key;
        if (k === sortKey) sortDown = !sortDown; else { sortKey = k; sortDown = k !== 'head'; }
        renderRequests();
      };
    });
  }

  // ---- damaged lines ---------------------------------------------------------------------

  function renderDamaged() {
    var box = document.getElementById('damaged');
    if (!D.damagedTotal) {
      box.innerHTML = '<p>None.</p>';
      return;
    }
    var html = '<p>' + D.damagedTotal + ' lines not understood' + (D.damagedTotal > D.damaged.length ? ', the first ' + D.damaged.length + ' listed' : '') +
               '. They add nothing to any figure.</p><table><thead><tr><th>line</th><th>why, and its text</th></tr></thead><tbody>';
    D.damaged.forEach(function (d) { html += '<tr><td class="line">' + d[0] + '</td><td>' + esc(d[1]) + '</td></tr>'; });
    box.innerHTML = html + '</tbody></table>';
  }

  // ---- details of a record -----------------------------------------------------------------

  function describe(i) {
    var k = E.k[i], c = E.c[i], f = E.f[i], parts = [];
    var name = ['exchange', 'driver calls that fit no library call', 'Get_Port', 'Free_Port', 'open (SetPLCTool, Open_Unite)', 'close'][k];
    var text = name + (E.p[i] >= 0 ? ' on port ' + E.p[i] : '');
    if (c !== NONE) text += ': ' + c + (CODE_TEXT[String(c)] ? ' (' + CODE_TEXT[String(c)] + ')' : '');
    if (f & F_OTHER) text += ', or ' + E.o[i] + ' (the trace cannot tell which)';
    if (f & F_EARLIER) parts.push('the receive got the answer of an earlier request: the host holds the wrong answer');
    if (f & F_ANSWERED_LATER) parts.push('its answer came late and a later receive got it');
    if (f & F_RESEND_REFUSED) parts.push('the resend after the first wait was tried and refused');
    if (f & F_RESENT) parts.push('resent after a wait that ran out');
    if (f & F_LATE) parts.push('its answer came late and the next send threw it away');
    if (f & F_RESEND_DISCARDED) parts.push('the first answer came after the first wait; the resend threw it away');
    if (f & F_SECOND_FETCH) parts.push('UNITI_2 fetched a second answer');
    if (f & F_REFETCHED) parts.push('the answer did not fit: waited for another');
    if (f & F_CUT) parts.push('the trace ends inside it');
    if (f & F_INFERRED) parts.push('the driver (HSL or not) inferred from the calls');
    return text + (parts.length ? '; ' + parts.join('; ') : '');
  }
  function details(i) {
    var d = E.x[i] >= 0 ? D.details[E.x[i]] : null, rows = [];
    rows.push(['what', describe(i)]);
    rows.push(['when', (D.wall ? dateOf(E.t[i]) + ' ' : '') + when(E.t[i], 6) + ' to ' + when(E.e[i], 6) + ' (' + ms(E.e[i] - E.t[i]) + ')']);
    if (d && d.calls) rows.push(['library calls', d.calls]);
    if (d && d.thread >= 0) rows.push(['thread', String(d.thread)]);
    if (E.rt[i] >= 0) rows.push(['round trip', ms(E.rt[i])]);
    if (E.wt[i] >= 0) rows.push(['wait that ran out', ms(E.wt[i])]);
    if (d) {
      rows.push(['request', d.req === null ? '-' : d.req || '(empty)']);
      rows.push(['answer', d.ans === null ? '-' : d.ans || '(empty)']);
    }
    if (E.w[i] > 1) rows.push(['stands for', 'about ' + E.w[i] + ' answered exchanges (a sample of a long trace)']);
    var html = '<table class="kv">';
    rows.forEach(function (r) { html += '<tr><th>' + esc(r[0]) + '</th><td>' + esc(r[1]) + '</td></tr>'; });
    html += '</table>';
    if (d && d.lines) {
      html += '<pre class="raw">';
      d.lines.forEach(function (l) { html += '<span class="n">' + l[0] + '</span> ' + esc(l[1]) + '\n'; });
      html += '</pre>';
    } else {
      html += '<p class="note">From trace line ' + E.n[i] + '. The text of the lines is kept for the first ' +
              D.detailLimit + ' exchanges of each kind; a report of a narrower range (--from, --to) holds it for this one.</p>';
    }
    return html;
  }
  function choose(i) {
    chosen = i;
    document.getElementById('details').innerHTML = i >= 0 ? details(i) : '<p class="note">Click an exchange or a mark.</p>';
    drawTimeline();
  }

  // ---- drawing it all, and the figures of the range ----------------------------------------------

  function redrawFigures() {
    var f = figures();
    renderCounts(f);
    renderLaneLabels(f);
    renderHistograms(roundTrips());
    renderRequests();
  }
  function redraw() {
    drawAxis();
    drawTimeline();
  }

  // Records by start time: where the view's ones begin.
  var maxDuration = 0, maxMarkLag = 0;
  for (var i0 = 0; i0 < N; i0++) {
    maxDuration = Math.max(maxDuration, E.e[i0] - E.t[i0]);
    if (E.l[i0] > E.e[i0]) maxMarkLag = Math.max(maxMarkLag, E.l[i0] - E.t[i0]);
  }
  maxDuration = Math.max(maxDuration, maxMarkLag);
  function lowerBound(t) {
    var lo = 0, hi = N;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (E.t[mid] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // ---- interaction -----------------------------------------------------------------------------------

  var minSpan = 0.05;  // 50 us at the deepest
  function zoom(f, at) {
    if (at === undefined) at = (view.a + view.b) / 2;
    var span = Math.min(T1 - T0, Math.max(minSpan, (view.b - view.a) / f));
    var a = at - (at - view.a) / (view.b - view.a) * span;
    setView(a, a + span);
  }
  function setView(a, b) {
    var span = b - a;
    if (a < T0) { a = T0; b = a + span; }
    if (b > T1) { b = T1; a = Math.max(T0, b - span); }
    view.a = a;
    view.b = b;
    redraw();
  }
  function select(a, b) {
    range = a === null ? null : {a: Math.min(a, b), b: Math.max(a, b)};
    redrawFigures();
    redraw();
  }

  var tip = document.getElementById('tip'), drag = null;
  function hitAt(x, y) {
    var best = null;
    for (var k = hits.length - 1; k >= 0; k--) {
      var h = hits[k];
      if (x >= h[0] && x <= h[2] && y >= h[1] && y <= h[3]) {
        if (h[5] !== null) return h;  // a mark before a bar
        if (!best) best = h;
      }
    }
    return best;
  }
  function tipText(h) {
    if (h[4] < 0) return h[5];
    var i = h[4], text = (h[5] ? {timeout: 'timeout (103, 101)', earlier: 'the answer of an earlier request', resent: 'resend', refused: 'refused', late: 'late answer thrown away',
                                  ff: 'answer 0xFF (146)', unknown: 'fits no library call', cut: 'cut short'}[h[5]] + ': ' : '') + describe(i);
    text += '\n' + when(E.t[i], 3) + (E.rt[i] >= 0 ? ', round trip ' + ms(E.rt[i]) : '');
    var d = E.x[i] >= 0 ? D.details[E.x[i]] : null;
    if (d && d.req) text += '\nrequest ' + d.req.slice(0, 48) + (d.req.length > 48 ? '...' : '');
    return text;
  }
  function local(ev, el) {
    var r = el.getBoundingClientRect();
    return {x: ev.clientX - r.left, y: ev.clientY - r.top};
  }
  canvas.addEventListener('mousemove', function (ev) {
    var pnt = local(ev, canvas);
    if (drag && drag.mode === 'pan') {
      var dt = (pnt.x - drag.x0) / width * (drag.b - drag.a);
      drag.moved = drag.moved || Math.abs(pnt.x - drag.x0) > 3;
      setView(drag.a - dt, drag.b - dt);
      return;
    }
    var h = hitAt(pnt.x, pnt.y);
    if (h) {
      tip.textContent = tipText(h);
      tip.style.display = 'block';
      tip.style.left = (ev.pageX + 12) + 'px';
      tip.style.top = (ev.pageY + 12) + 'px';
    } else {
      tip.style.display = 'none';
    }
  });
  canvas.addEventListener('mouseleave', function () { tip.style.display = 'none'; });
  canvas.addEventListener('mousedown', function (ev) {
    var pnt = local(ev, canvas);
    drag = {mode: 'pan', x0: pnt.x, a: view.a, b: view.b, moved: false};
  });
  window.addEventListener('mouseup', function (ev) {
    if (!drag) return;
    var d = drag;
    drag = null;
    if (d.mode === 'pan' && !d.moved) {
      var pnt = local(ev, canvas), h = hitAt(pnt.x, pnt.y);
      if (h && h[4] >= 0) choose(h[4]);
    } else if (d.mode === 'select') {
      if (Math.abs(d.x1 - d.x0) > 3) select(T(d.x0), T(d.x1)); else drawAxis();
    }
  });
  axisCanvas.addEventListener('mousedown', function (ev) {
    var pnt = local(ev, axisCanvas);
    drag = {mode: 'select', x0: pnt.x, x1: pnt.x};
  });
  axisCanvas.addEventListener('mousemove', function (ev) {
    if (drag && drag.mode === 'select') {
      drag.x1 = local(ev, axisCanvas).x;
      drawAxis();
    }
  });
  axisCanvas.addEventListener('dblclick', function () { select(null); });
  canvas.addEventListener('wheel', function (ev) {
    ev.preventDefault();
    zoom(ev.deltaY < 0 ? 1.5 : 1 / 1.5, T(local(ev, canvas).x));
  }, {passive: false});
  document.getElementById('zoom-in').onclick = function () { zoom(2); };
  document.getElementById('zoom-out').onclick = function () { zoom(0.5); };
  document.getElementById('zoom-all').onclick = function () { setView(T0, T1); };
  document.getElementById('range-view').onclick = function () { select(view.a, view.b); };
  document.getElementById('clear-range').onclick = function () { select(null); };
  window.addEventListener('resize', function () { size(); redraw(); });

  // ---- start --------------------------------------------------------------------------------------------

  size();
  renderDamaged();
  redrawFigures();
  redraw();
  choose(-1);

  window.plcReport = {
    data: D,
    records: E,
    view: function () { return {a: view.a, b: view.b, labels: lastLabels.slice()}; },
    zoom: zoom,
    setView: setView,
    select: select,
    range: function () { return range; },
    figures: figures,
    roundTrips: roundTrips,
    requests: requests,
    drawn: function () { return drawn; },
    laneY: function (p) { return laneOf[p] * LANE_H; },
    barRow: MARK_ROW,
    markRow: MARK_ROW / 2 + 1,
    x: X,
    choose: choose,
    details: function (i) { return details(i); },
    marksOf: marksOf,
    column: column
  };
})();
