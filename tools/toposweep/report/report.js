// The report's behaviour: the measurement table arrives compressed in
// #records; outlines are one path per kind, the lifetime dots are drawn
// from the table on a canvas, and the table shows one page of rows at a time.
(function () {
  "use strict";
  // The measurement columns, "object" and "kind" first.
  var fields = JSON.parse(document.getElementById("fields").textContent);
  var KIND = fields.indexOf("kind"), AREA = fields.indexOf("area");
  var BORDER = fields.indexOf("touches_border");
  var columns = fields;
  var pageSize = 100;
  var records = [], order = [], page = 0, outlines = [], hot = null;
  var tip = document.getElementById("tip");
  var body = document.querySelector("#objects tbody");
  var head = document.querySelector("#objects thead tr");
  var overlay = document.getElementById("overlay");
  var lifetimes = document.getElementById("lifetimes");

  function decode(text) {
    var bytes = Uint8Array.from(atob(text.trim()), function (c) { return c.charCodeAt(0); });
    var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
    return new Response(stream).text().then(JSON.parse);
  }

  function dark(i) { return records[i][KIND] === 0; }
  // Column c of object i as shown: kinds and flags in words, fractions to
  // three decimals.
  function value(i, c) {
    var v = records[i][c];
    if (c === KIND) return v === 0 ? "dark" : "light";
    if (c === BORDER) return v ? "yes" : "no";
    if (v === null || Number.isInteger(v)) return v;
    return +v.toFixed(3);
  }
  function key(i, c) { return records[i][c]; }

  // Each outline subpath, "x y" then h/v runs, as its vertices, for hit tests.
  function parseOutlines() {
    Array.prototype.forEach.call(overlay.querySelectorAll("path.contour"), function (path) {
      var ids = path.dataset.objects.split(" ").filter(Boolean).map(Number);
      path.getAttribute("d").split("M").slice(1).forEach(function (sub, k) {
        var parts = sub.match(/-?\d+|[hv]/g), x = +parts[0], y = +parts[1];
        var pts = [[x, y]], box = [x, y, x, y];
        for (var j = 2; j < parts.length; j += 2) {
          if (parts[j] === "h") x += +parts[j + 1]; else y += +parts[j + 1];
          pts.push([x, y]);
          box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x),
            Math.max(box[3], y)];
        }
        outlines.push({ i: ids[k], pts: pts, box: box, d: "M" + sub });
      });
    });
  }
  function inside(o, x, y) {
    var odd = false, p = o.pts;
    for (var k = 0, j = p.length - 1; k < p.length; j = k++) {
      if (p[k][0] === p[j][0] && (p[k][1] > y) !== (p[j][1] > y) && p[k][0] > x) odd = !odd;
    }
    return odd;
  }
  // The smallest object whose outline holds the point (image coordinates).
  function objectAt(x, y) {
    var best = null, area = Infinity;
    outlines.forEach(function (o) {
      if (x < o.box[0] || x > o.box[2] || y < o.box[1] || y > o.box[3]) return;
      var a = records[o.i][AREA];
      if (a < area && inside(o, x, y)) { best = o.i; area = a; }
    });
    return best;
  }
  function svgPoint(svg, event) {
    var p = svg.createSVGPoint();
    p.x = event.clientX;
    p.y = event.clientY;
    return p.matrixTransform(svg.getScreenCTM().inverse());
  }

  // The lifetime the selection tests: how long a dark object has grown
  // since its birth, how far below its peak a light one lies; plotted
  // against the level where that starts (birth or peak).
  var BIRTH = fields.indexOf("birth_level"), PEAK = fields.indexOf("peak_level");
  var LIFETIME = fields.indexOf("lifetime");
  var dots = [];  // per object, its dot in the lifetime diagram's coordinates
  // Dots drawn on a canvas twice the plot's scale, shown as an image in the
  // plot: thousands of them stay quick to paint.
  function drawDots() {
    var plot = lifetimes.dataset.plot.split(" ").map(Number);
    var box = lifetimes.viewBox.baseVal, scale = 2;
    var canvas = document.createElement("canvas");
    canvas.width = box.width * scale;
    canvas.height = box.height * scale;
    var g = canvas.getContext("2d");
    var style = getComputedStyle(document.documentElement);
    var colours = [style.getPropertyValue("--dark"), style.getPropertyValue("--light")];
    g.globalAlpha = 0.6;
    records.forEach(function (r, i) {
      var isDark = dark(i);
      var appears = isDark ? r[BIRTH] : r[PEAK];
      var lifetime = r[LIFETIME];
      var x = plot[0] + appears / plot[3] * plot[2];
      var y = plot[1] + plot[2] - lifetime / plot[3] * plot[2];
      dots[i] = [x, y];
      g.fillStyle = colours[isDark ? 0 : 1];
      g.beginPath();
      g.arc(x * scale, y * scale, 2.5 * scale, 0, 2 * Math.PI);
      g.fill();
    });
    var image = lifetimes.querySelector("#lifetime-dots image");
    image.setAttribute("width", box.width);
    image.setAttribute("height", box.height);
    image.setAttribute("href", canvas.toDataURL("image/png"));
    image.dataset.count = dots.length;
  }
  function dotAt(p) {
    var best = null, near = 36;
    dots.forEach(function (d, i) {
      var dx = d[0] - p.x, dy = d[1] - p.y;
      if (dx * dx + dy * dy < near) { best = i; near = dx * dx + dy * dy; }
    });
    return best;
  }

  function highlight(i) {
    hot = i;
    var outline = document.getElementById("hot-outline");
    var found = i === null ? null : outlines.find(function (o) { return o.i === i; });
    outline.setAttribute("d", found ? found.d : "");
    outline.classList.toggle("hot", !!found);
    var dot = document.getElementById("hot-dot");
    dot.classList.toggle("hot", i !== null);
    if (i !== null && dots[i]) {
      dot.setAttribute("cx", dots[i][0]);
      dot.setAttribute("cy", dots[i][1]);
    }
    dot.style.display = i === null ? "none" : "";
    Array.prototype.forEach.call(body.children, function (tr) {
      tr.classList.toggle("hot", +tr.dataset.i === i);
    });
  }
  function show(i, event) {
    var html = "<b>object " + (i + 1) + " (" + (dark(i) ? "dark" : "light") + ")</b><table>";
    fields.forEach(function (f, k) {
      var v = value(i, k);
      html += "<tr><td>" + f + "</td><td>" + (v === null ? "" : v) + "</td></tr>";
    });
    tip.innerHTML = html + "</table>";
    tip.hidden = false;
    var x = event.clientX + 14, y = event.clientY + 14;
    if (x + tip.offsetWidth > window.innerWidth) x = event.clientX - tip.offsetWidth - 14;
    if (y + tip.offsetHeight > window.innerHeight) y = Math.max(0, window.innerHeight - tip.offsetHeight);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
    highlight(i);
  }
  function hover(svg, find) {
    svg.addEventListener("mousemove", function (e) {
      var i = find(svgPoint(svg, e));
      if (i === null) { tip.hidden = true; highlight(null); } else { show(i, e); }
    });
    svg.addEventListener("mouseleave", function () { tip.hidden = true; highlight(null); });
  }

  function render() {
    var pages = Math.max(1, Math.ceil(order.length / pageSize));
    page = Math.min(Math.max(page, 0), pages - 1);
    var frag = document.createDocumentFragment();
    order.slice(page * pageSize, (page + 1) * pageSize).forEach(function (i) {
      var tr = document.createElement("tr");
      tr.dataset.i = i;
      if (i === hot) tr.classList.add("hot");
      for (var c = 0; c < columns.length; c++) {
        var td = document.createElement("td"), v = value(i, c);
        td.textContent = v === null ? "" : v;
        tr.appendChild(td);
      }
      frag.appendChild(tr);
    });
    body.replaceChildren(frag);
    var first = order.length ? page * pageSize + 1 : 0;
    document.getElementById("page-info").textContent = "rows " + first + " to " +
      Math.min(order.length, (page + 1) * pageSize) + " of " + order.length;
    document.getElementById("prev").disabled = page === 0;
    document.getElementById("next").disabled = page >= pages - 1;
  }
  function sortBy(c) {
    var th = head.children[c];
    var dir = th.getAttribute("aria-sort") === "ascending" ? -1 : 1;
    Array.prototype.forEach.call(head.children, function (h) { h.setAttribute("aria-sort", "none"); });
    th.setAttribute("aria-sort", dir === 1 ? "ascending" : "descending");
    order.sort(function (a, b) {
      var x = key(a, c), y = key(b, c);
      if (x === null) x = -Infinity;
      if (y === null) y = -Infinity;
      return x < y ? -dir : x > y ? dir : a - b;
    });
    page = 0;
    render();
  }

  decode(document.getElementById("records").textContent).then(function (data) {
    records = data;
    order = records.map(function (r, i) { return i; });
    columns.forEach(function (name, c) {
      var th = document.createElement("th");
      th.textContent = name;
      th.setAttribute("aria-sort", c === 0 ? "ascending" : "none");
      th.addEventListener("click", function () { sortBy(c); });
      head.appendChild(th);
    });
    parseOutlines();
    drawDots();
    hover(overlay, function (p) { return objectAt(p.x, p.y); });
    hover(lifetimes, dotAt);
    document.getElementById("prev").addEventListener("click", function () { page--; render(); });
    document.getElementById("next").addEventListener("click", function () { page++; render(); });
    body.addEventListener("click", function (e) {
      var tr = e.target.closest("tr");
      if (tr) highlight(+tr.dataset.i);
    });
    render();
    document.body.dataset.ready = "1";
  }).catch(function (error) {
    document.body.dataset.ready = "failed";
    console.error(error);
  });
})();
