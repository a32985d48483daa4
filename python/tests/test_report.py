"""The HTML report in headless Chromium, driven over its DevTools pipe."""

import base64
import fcntl
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time

import numpy as np
import pytest

import toposweep
from conftest import SAMPLES, run_cli, write_png

OUTPUT = os.environ.get("TOPOSWEEP_TEST_OUTPUT", tempfile.gettempdir())


class Browser:
    """Headless Chromium with the DevTools protocol on file descriptors 3 and 4."""

    def __init__(self, profile):
        chromium = shutil.which("chromium")
        assert chromium, "chromium is not on PATH (scripts/deps.sh installs it)"
        to_browser, self._to_us = os.pipe(), os.pipe()
        # Out of the way of 3 and 4, which the child needs for the pipe ends.
        theirs = [fcntl.fcntl(to_browser[0], fcntl.F_DUPFD, 10),
                  fcntl.fcntl(self._to_us[1], fcntl.F_DUPFD, 10)]

        def wire():
            os.dup2(theirs[0], 3)
            os.dup2(theirs[1], 4)

        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
                "--window-size=1400,1000", "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=wire, pass_fds=(3, 4))
        for fd in theirs + [to_browser[0], self._to_us[1]]:
            os.close(fd)
        self._out, self._in = to_browser[1], self._to_us[0]
        self._buffer, self._next_id, self.events = b"", 0, []
        page = next(t for t in self.call("Target.getTargets")["targetInfos"]
                    if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(f"{domain}.enable", session=True)

    def _message(self, timeout=30):
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._in], [], [], timeout)
            assert ready, "no answer from chromium"
            chunk = os.read(self._in, 1 << 20)
            assert chunk, "chromium closed its pipe"
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=False, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self._out, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._message()
            if reply.get("id") == self._next_id:
                assert "error" not in reply, reply["error"]
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method):
        while not any(e.get("method") == method for e in self.events):
            self.events.append(self._message())

    def js(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           returnByValue=True, awaitPromise=True)
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        return result["result"].get("value")

    def open(self, path):
        self.events.clear()
        self.call("Page.navigate", session=True, url="file://" + os.path.abspath(path))
        self.wait_for("Page.loadEventFired")

    def mouse(self, kind, x, y):
        self.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y,
                  button="left", clickCount=1)

    def errors(self):
        """Exceptions and console errors since the page was opened."""
        return [e for e in self.events if e.get("method") == "Runtime.exceptionThrown" or
                (e.get("method") == "Log.entryAdded" and
                 e["params"]["entry"]["level"] == "error") or
                (e.get("method") == "Runtime.consoleAPICalled" and
                 e["params"]["type"] == "error")]

    def close(self):
        try:
            self.call("Browser.close")
        finally:
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            os.close(self._out)
            os.close(self._in)


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    b = Browser(tmp_path_factory.mktemp("profile"))
    yield b
    b.close()


def replay(d):
    """The vertices an "M x y" path of "h n" / "v n" runs and a final "Z" visits."""
    m = re.fullmatch(r"M(-?\d+) (-?\d+)((?:[hv]-?\d+)*)Z", d)
    assert m, d
    at, points = np.array([int(m[1]), int(m[2])]), []
    for axis, n in re.findall(r"([hv])(-?\d+)", m[3]):
        step = np.array([1, 0] if axis == "h" else [0, 1]) * np.sign(int(n))
        for _ in range(abs(int(n))):
            at = at + step
            points.append(at)
    return np.array(points)


def outline_paths(html):
    """Per kind, the objects a contour path draws and their subpaths, in order."""
    paths = re.findall(r'<path class="contour (dark|light)" data-objects="([\d ]*)" d="([^"]*)"',
                       html)
    assert [kind for kind, _, _ in paths] == ["dark", "light"]
    return {kind: (list(map(int, ids.split())), re.findall(r"M[^M]*", d))
            for kind, ids, d in paths}


def wait_ready(browser):
    """Waits for the page's script to finish; returns its state."""
    return browser.js("""new Promise(done => { const poll = () => document.body.dataset.ready ?
        done(document.body.dataset.ready) : setTimeout(poll, 10); poll(); })""")


def overlay_point(browser, x, y, width):
    """Client coordinates of image point (x, y) on the overlay."""
    return browser.js(f"""(() => {{ const e = document.getElementById('overlay');
        e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();
        return [r.left + {x} * r.width / {width}, r.top + {y} * r.width / {width}]; }})()""")


def center(browser, selector):
    return browser.js(f"""(() => {{ const e = document.querySelector('{selector}');
        e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; }})()""")


def test_report_overlay_hover_sorting_and_screenshot(browser, tmp_path):
    filters = dict(min_area=1000, min_lifetime=30, roundness=70)
    report = tmp_path / "coins.html"
    run_cli("analyze", SAMPLES[0], "--min-area", 1000, "--min-lifetime", 30, "--roundness", 70,
            "--html", report)
    html = report.read_text()
    assert "http://" not in html and "https://" not in html
    result = toposweep.analyze(SAMPLES[0], **filters)
    # Each subpath, replayed step by step, visits its object's contour points.
    drawn = []
    for kind, (ids, subpaths) in outline_paths(html).items():
        assert len(ids) == len(subpaths)
        for i, d in zip(ids, subpaths):
            assert result.objects["dim"][i] == (kind == "light")
            np.testing.assert_array_equal(replay(d), result.contours[i])
        drawn += ids
    assert sorted(drawn) == list(np.flatnonzero(result.objects["point_count"] > 0))
    browser.open(report)
    assert wait_ready(browser) == "1"
    # The page fits the 1400-pixel window: the wide table scrolls inside its
    # own box, across all of its columns.
    width, page, box, table, columns = browser.js("""[window.innerWidth,
        document.documentElement.scrollWidth, document.querySelector('.table-wrap').clientWidth,
        document.querySelector('.table-wrap').scrollWidth,
        document.querySelectorAll('#objects thead th').length]""")
    assert width == 1400 and page <= width, (width, page)
    assert columns == len(toposweep.MEASURE_COLUMNS) and box < table, (box, table)
    # Each kind's path is as long as its objects' contours together.
    lengths = browser.js("""Array.from(document.querySelectorAll('#overlay path.contour'))
        .map(p => [p.dataset.objects.split(' ').filter(Boolean).map(Number),
                   p.getTotalLength()])""")
    for ids, length in lengths:
        assert length == pytest.approx(result.objects["point_count"][ids].sum())
    # One dot per object, drawn by the script.
    assert browser.js("+document.querySelector('#lifetime-dots image').dataset.count") == \
        len(result.objects)
    # Each dot plots the lifetime the filter tested (the table's) against where
    # the record starts (birth, peak); the old diagram's places (birth against
    # last level) stay empty.
    left, top, size, levels = map(float, browser.js(
        "document.getElementById('lifetimes').dataset.plot").split())
    o = result.objects
    dark = o["dim"] == 0
    def place(x, y):
        return np.stack([left + x / levels * size, top + size - y / levels * size], axis=1)
    dots = place(np.where(dark, o["birth_level"], o["peak_level"]),
                 result.measurements["lifetime"])
    old = place(o["birth_level"], o["last_level"])[~dark]
    old = old[np.min(np.hypot(*(old[:, None, :] - dots[None, :, :]).transpose(2, 0, 1)),
                     axis=1) > 8]
    assert len(old) > 0
    alpha = browser.js(f"""new Promise(done => {{ const img = new Image();
        img.onload = () => {{ const c = document.createElement('canvas');
            c.width = img.width; c.height = img.height; const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            done({json.dumps(np.vstack([dots, old]).tolist())}.map(([x, y]) =>
                g.getImageData(Math.round(2 * x), Math.round(2 * y), 1, 1).data[3])); }};
        img.src = document.querySelector('#lifetime-dots image').getAttribute('href'); }})""")
    assert all(a > 0 for a in alpha[:len(dots)])
    assert all(a == 0 for a in alpha[len(dots):])
    assert browser.js("document.querySelectorAll('#objects tbody tr').length") == \
        len(result.objects)
    # Rows are numbered from 1, as in the summary.
    assert browser.js("Array.from(document.querySelectorAll('#objects tbody tr'))"
                      ".map(tr => +tr.children[0].textContent)") == \
        list(range(1, len(result.objects) + 1))
    # Nothing was fetched: the image is inline.
    assert browser.js("performance.getEntriesByType('resource').length") == 0
    assert browser.js("document.querySelector('#overlay image').getBBox().width") == 384

    # The area histogram's labels stand apart (bins from 1 to the background's 2^16).
    labels = browser.js("""(() => { const axis = document.querySelector('#areas .axes');
        const path = axis.querySelector('path').getBBox(), bottom = path.y + path.height;
        return Array.from(axis.querySelectorAll('text'))
            .filter(t => { const b = t.getBBox(); return b.y > bottom && b.y < bottom + 16; })
            .map(t => { const b = t.getBBox(); return [b.x, b.x + b.width, t.textContent]; });
        })()""")
    assert len(labels) >= 4
    labels.sort()
    for (_, right, _), (left, _, _) in zip(labels, labels[1:]):
        assert left - right > 4, labels
    # Sorting by area, up then down.
    header = "#objects th:nth-child(7)"
    assert browser.js(f"document.querySelector('{header}').textContent") == "area"
    for direction in ("ascending", "descending"):
        x, y = center(browser, header)
        browser.mouse("mousePressed", x, y)
        browser.mouse("mouseReleased", x, y)
        column = browser.js("Array.from(document.querySelectorAll('#objects tbody tr'))"
                            ".map(tr => +tr.children[6].textContent)")
        expected = sorted(result.measurements["area"], reverse=direction == "descending")
        assert column == list(expected)
        assert browser.js(f"document.querySelector('{header}').getAttribute('aria-sort')") == \
            direction

    # Hovering over a coin's centre shows its record, numbered from 1.
    browser.js("window.scrollTo(0, 0)")
    drawn = np.flatnonzero(result.objects["point_count"] > 0)
    small = int(drawn[np.argmin(np.abs(result.objects["area"][drawn]))])
    x, y = overlay_point(browser, result.objects["centroid_x"][small],
                         result.objects["centroid_y"][small], result.width)
    browser.mouse("mouseMoved", x, y)
    tip = browser.js("[document.getElementById('tip').hidden, "
                     "document.getElementById('tip').innerText]")
    assert tip[0] is False and f"object {small + 1} " in tip[1]
    assert str(int(result.measurements["area"][small])) in tip[1].split()
    # Its outline, its dot and its row light up.
    assert browser.js("document.getElementById('hot-outline').getTotalLength()") == \
        pytest.approx(result.objects["point_count"][small])
    assert browser.js("document.querySelectorAll('.hot').length") == 3
    shot = browser.call("Page.captureScreenshot", session=True, format="png")
    os.makedirs(OUTPUT, exist_ok=True)
    with open(os.path.join(OUTPUT, "report-coins.png"), "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    assert browser.errors() == []


def test_reports_without_objects_and_of_many_objects_load(browser, tmp_path):
    flat = tmp_path / "flat.png"
    write_png(flat, np.full((3, 5), 200, np.uint8))
    for image, args in ((flat, ()), (SAMPLES[1], ())):
        report = tmp_path / (os.path.basename(image) + ".html")
        run_cli("analyze", image, *args, "--html", report)
        result = toposweep.analyze(image)
        browser.open(report)
        assert wait_ready(browser) == "1"
        drawn = browser.js("""Array.from(document.querySelectorAll('#overlay path.contour'))
            .map(p => p.dataset.objects.split(' ').filter(Boolean).length)""")
        assert sum(drawn) == int((result.objects["point_count"] > 0).sum())
        assert browser.errors() == []


def test_every_object_of_a_deep_field_renders_in_seconds_and_pages(browser, tmp_path):
    report = tmp_path / "hubble.html"
    run_cli("analyze", SAMPLES[2], "--html", report)
    result = toposweep.analyze(SAMPLES[2])
    assert len(result) > 50000
    # The page stays small: a few bytes per object.
    assert report.stat().st_size < 40 * len(result) + 2_000_000
    start = time.monotonic()
    browser.open(report)
    assert wait_ready(browser) == "1"
    # Painted too: a screenshot of the whole page waits for every pixel.
    browser.call("Page.captureScreenshot", session=True, format="png", captureBeyondViewport=True)
    seconds = time.monotonic() - start
    # A functional bound, far above the second or so it takes.
    assert seconds < 20, f"the report took {seconds:.1f} s to render"
    assert browser.js("document.querySelectorAll('#objects tbody tr').length") == 100
    assert browser.js("document.getElementById('page-info').textContent") == \
        f"rows 1 to 100 of {len(result)}"
    x, y = center(browser, "#next")
    browser.mouse("mousePressed", x, y)
    browser.mouse("mouseReleased", x, y)
    numbers = browser.js("Array.from(document.querySelectorAll('#objects tbody tr'))"
                         ".map(tr => +tr.children[0].textContent)")
    assert numbers == list(range(101, 201))
    assert browser.js("+document.querySelector('#lifetime-dots image').dataset.count") == \
        len(result)
    # Tens of thousands of objects in a bin: the count labels keep clear of the axis title.
    for plot in ("areas", "lifetimes"):
        boxes = browser.js(f"""Array.from(document.querySelectorAll('#{plot} .axes text'))
            .map(t => {{ const r = t.getBoundingClientRect();
                return [r.left, r.right, r.top, r.bottom, t.textContent]; }})""")
        title = boxes[-1]
        assert title[3] - title[2] > title[1] - title[0], title  # the rotated y title
        for box in boxes[:-1]:
            apart = (box[1] <= title[0] or box[0] >= title[1] or
                     box[3] <= title[2] or box[2] >= title[3])
            assert apart, (plot, box, title)
    assert browser.errors() == []
