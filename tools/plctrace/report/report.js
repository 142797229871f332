// The script of plctrace's report, inlined into every page: zoom and pan of
// the timeline (the lanes' viewBox; marks keep their width), an axis redrawn
// for every view with labels as fine as the view needs, and sorting of the
// request table. The browser check drives it through window.plcReport.
(function () {
  var lanes = document.getElementById('lanes'), axis = document.getElementById('axis');
  var W = 1200, t0 = +lanes.dataset.t0, t1 = +lanes.dataset.t1, wall0 = +lanes.dataset.wall0;
  var H = lanes.viewBox.baseVal.height, x0 = 0, w = W;
  var minW = Math.max(W * 0.05 / (t1 - t0), 1e-6);  // 50 us at the deepest

  // A step of 1, 2 or 5 times a power of ten that cuts `span` into about n.
  function steps(span, n) {
    var raw = span / n, p = Math.pow(10, Math.floor(Math.log10(raw))), m = raw / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
  }

  function pad(n, k) {
    n = String(n);
    while (n.length < k) n = '0' + n;
    return n;
  }

  // The label of time t on an axis of this step: the time of day when the
  // trace has the wall clock, else the time since its start.
  function label(t, step) {
    var dec = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    if (wall0 >= 0) {
      var ms = wall0 + (t - t0), day = 86400000;
      ms = ((ms % day) + day) % day;
      var s = Math.floor(ms / 1000), f = ms - s * 1000;
      var txt = pad(Math.floor(s / 3600), 2) + ':' + pad(Math.floor(s / 60) % 60, 2) + ':' + pad(s % 60, 2);
      if (step < 1000) {
        var fd = Math.min(3 + dec, 6);
        txt += '.' + pad(Math.round(f * Math.pow(10, fd - 3)), fd);
      }
      return txt;
    }
    var r = t - t0;
    if (step >= 1000) return (r / 1000).toFixed(Math.max(0, -Math.floor(Math.log10(step / 1000) + 1e-9))) + ' s';
    return r.toFixed(dec) + ' ms';
  }

  function draw() {
    lanes.setAttribute('viewBox', x0 + ' 0 ' + w + ' ' + H);
    var px = axis.clientWidth || axis.getBoundingClientRect().width || W;
    var a = t0 + (t1 - t0) * x0 / W, b = t0 + (t1 - t0) * (x0 + w) / W;
    var wide = wall0 >= 0 ? 120 : 90, step = steps(b - a, Math.max(2, Math.floor(px / wide))), out = '';
    for (var t = Math.ceil((a - t0) / step) * step + t0; t <= b + step * 1e-9; t += step) {
      var x = (t - a) / (b - a) * px;
      if (x < wide / 2 - 10 || x > px - wide / 2 + 10) continue;  // a label cut at the edge reads wrong
      out += '<line x1="' + x + '" x2="' + x + '" y1="20" y2="28"/><text class="tick" x="' + x +
             '" y="16" text-anchor="middle">' + label(t, step) + '</text>';
    }
    axis.innerHTML = out;
    axis.dataset.step = step;
    document.getElementById('view').textContent = 'showing ' + label(a, step / 10) + ' to ' + label(b, step / 10) +
        (w < W ? ' (x' + (W / w).toFixed(1) + ')' : '');
  }

  // By the factor f, about the place `at` (the middle when not given).
  function zoom(f, at) {
    var c = at === undefined ? x0 + w / 2 : at, nw = Math.min(W, Math.max(minW, w / f));
    x0 = c - (c - x0) * nw / w;
    w = nw;
    x0 = Math.min(Math.max(x0, 0), W - w);
    draw();
  }

  window.plcReport = {
    zoom: function (f, at) { zoom(f, at); },
    reset: function () { x0 = 0; w = W; draw(); },
    view: function () { return {x0: x0, w: w}; }
  };

  document.querySelectorAll('button[data-zoom]').forEach(function (b) {
    b.addEventListener('click', function () {
      var z = b.dataset.zoom;
      if (z === 'in') zoom(2);
      else if (z === 'out') zoom(0.5);
      else { x0 = 0; w = W; draw(); }
    });
  });
  var plot = lanes.parentNode;
  plot.addEventListener('wheel', function (e) {
    e.preventDefault();
    var r = lanes.getBoundingClientRect();
    zoom(e.deltaY < 0 ? 1.25 : 0.8, x0 + (e.clientX - r.left) / r.width * w);
  }, {passive: false});
  var drag = null;
  plot.addEventListener('mousedown', function (e) { drag = {x: e.clientX, x0: x0}; });
  window.addEventListener('mouseup', function () { drag = null; });
  window.addEventListener('mousemove', function (e) {
    if (!drag) return;
    var r = lanes.getBoundingClientRect();
    x0 = Math.min(Math.max(drag.x0 - (e.clientX - drag.x) / r.width * w, 0), W - w);
    draw();
  });
  window.addEventListener('resize', draw);
  draw();

  // A click on a heading sorts by its column; another click reverses.
  document.querySelectorAll('table.sortable').forEach(function (t) {
    var ths = t.tHead.rows[0].cells;
    Array.prototype.forEach.call(ths, function (th, i) {
      th.addEventListener('click', function () {
        var up = !th.classList.contains('up'), num = th.dataset.type === 'num', body = t.tBodies[0];
        Array.prototype.forEach.call(ths, function (o) { o.classList.remove('up', 'down'); });
        th.classList.add(up ? 'up' : 'down');
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (p, q) {
          var a = p.cells[i].dataset.v, b = q.cells[i].dataset.v;
          var d = num ? (+a) - (+b) : (a < b ? -1 : a > b ? 1 : 0);
          return up ? d : -d;
        });
        rows.forEach(function (r) { body.appendChild(r); });
      });
    });
  });
})();
