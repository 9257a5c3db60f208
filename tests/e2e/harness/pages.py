"""HTML of the stand-in's pages and of the behaviour tests add to them."""

from __future__ import annotations

import html
import json

# Runs as the first script of every page and frame: reports what that line sees, then offers
# window.__e2eReport(kind, fields) to later scripts. Frames tell themselves apart by window.name.
REPORT_SCRIPT = r"""(function () {
  var label = window === window.top ? 'top' : (window.name || 'frame');
  function zoqText() { try { return JSON.stringify(window.zoqDesktop); } catch (e) { return 'error: ' + e; } }
  function send(report) {
    try {
      fetch('/report', {method: 'POST', body: JSON.stringify(report), keepalive: true});
    } catch (e) {}
  }
  window.__e2eReport = function (kind, fields) {
    var report = {kind: kind, label: label, href: location.href};
    for (var key in fields || {}) report[key] = fields[key];
    send(report);
  };
  send({kind: 'load', label: label, href: location.href, hash: location.hash, origin: location.origin,
        zoqType: typeof window.zoqDesktop, zoq: zoqText(), title: document.title,
        isTop: window === window.top});
})();"""

STYLE = (
    "body{font:16px sans-serif;margin:0;padding:16px;background:#f4f1ea;color:#222}"
    "h1{font-size:22px;color:#1d5d9b}"
    "iframe{width:200px;height:80px;border:2px solid #888;margin:4px}"
)


def report_page(title: str, extra_body: str) -> str:
    """A page whose first script reports to /report; `extra_body` is appended to its body."""
    return (
        "<!doctype html><html><head><meta charset=utf-8>"
        f"<title>{html.escape(title)}</title>"
        f"<script>{REPORT_SCRIPT}</script>"
        f"<style>{STYLE}</style></head><body>"
        f"<h1>{html.escape(title)}</h1><p>Stand-in page of the meeting service.</p>"
        f"{extra_body}</body></html>"
    )


def _js(value: str) -> str:
    # json.dumps gives a valid JS string literal; "</" is split so it cannot end the script element.
    return json.dumps(value).replace("</", "<\\/")


def frames() -> str:
    """Four frames: the service's own origin, another origin, about:blank and srcdoc; each reports."""
    srcdoc = html.escape(f"<title>srcdoc</title><script>{REPORT_SCRIPT}</script><p>srcdoc frame</p>", quote=True)
    inject = (
        "function __e2eInject(frame) {"
        " var d = frame.contentDocument; if (!d || d.__e2eDone) return; d.__e2eDone = true;"
        " var s = d.createElement('script'); s.textContent = " + _js(REPORT_SCRIPT) + ";"
        " (d.head || d.documentElement).appendChild(s); }"
    )
    return (
        f"<script>{inject}</script>"
        '<iframe name="same" src="/dashboard?frame=same"></iframe>'
        '<iframe name="other" src="https://other.test/frame"></iframe>'
        '<iframe name="blank" src="about:blank" onload="__e2eInject(this)"></iframe>'
        f'<iframe name="srcdoc" srcdoc="{srcdoc}"></iframe>'
    )


NAVIGATIONS = ("location", "replace", "anchor", "form")


def navigate(url: str, how: str, delay_ms: int = 300) -> str:
    """Script that navigates the top page to `url` after `delay_ms`; `how` is one of NAVIGATIONS.

    "form" submits a POST form, so the address (query included) is kept as it is.
    """
    actions = {
        "location": f"location.href = {_js(url)};",
        "replace": f"location.replace({_js(url)});",
        "anchor": f"var a = document.createElement('a'); a.href = {_js(url)}; document.body.appendChild(a); a.click();",
        "form": (
            "var f = document.createElement('form'); f.method = 'post';"
            f" f.action = {_js(url)}; document.body.appendChild(f); f.submit();"
        ),
    }
    return (
        "<script>setTimeout(function () { __e2eReport('navigating', {how: "
        + _js(how)
        + "}); "
        + actions[how]
        + f" }}, {int(delay_ms)});</script>"
    )


def alive(after_ms: int) -> str:
    """Reports kind 'alive' after `after_ms`, if the page is still the one shown by then."""
    return f"<script>setTimeout(function () {{ __e2eReport('alive'); }}, {int(after_ms)});</script>"


POPUPS = ("open", "blank")


def popup(url: str, how: str) -> str:
    """A control covering the whole viewport; a real click on it opens `url` in a new window.

    "open" calls window.open from the click handler, "blank" is a link with target=_blank. Both
    report kind 'clicked' first, so a test knows the click arrived.
    """
    cover = "position:fixed;left:0;top:0;width:100vw;height:100vh;display:block;background:#2f7d4f;color:#fff;"
    if how == "open":
        return (
            f'<button style="{cover}border:0" '
            f"onclick=\"__e2eReport('clicked'); window.open({html.escape(_js(url))})\">open</button>"
        )
    return (
        f'<a style="{cover}" href="{html.escape(url)}" target="_blank" '
        "onclick=\"__e2eReport('clicked')\">open in a new window</a>"
    )


def extras_from_query(query: dict[str, list[str]]) -> str:
    """The same behaviour, asked for by query (for pages a test opens directly)."""
    extra = ""
    if query.get("frames"):
        extra += frames()
    if query.get("go"):
        extra += navigate(query["go"][0], (query.get("how") or ["location"])[0])
    if query.get("popup"):
        extra += popup(query["popup"][0], (query.get("how") or ["open"])[0])
    if query.get("alive"):
        extra += alive(int(query["alive"][0]))
    return extra


def bridge_calls(calls: list[dict]) -> str:
    """Script that calls the app's command bridge as a page would and reports every outcome.

    Each call is a dict with `name` (for the report) and `via`:
      - "invoke": window.__shell.invoke(`command`, `args`);
      - "listen": window.__shell.listen(`event`, handler);
      - "getCurrent": window.__shell.deepLink.getCurrent();
      - "fetch": a raw fetch of bridge://localhost/<command> with `method` (POST by default) and
        a body: `raw` text as it is, or `args` as JSON, padded with a `pad` member to exactly
        `size` bytes when `size` is given.
    First reports kind 'bridge-api' (what of window.__shell, and of the function the web process
    gives local pages, the page sees), then one report of
    kind 'bridge' per call ({name, ok, status, answer}), then kind 'bridge-done'.
    """
    script = r"""(function () {
  var calls = CALLS;
  function api() {
    var shell = window.__shell;
    return {shellType: typeof shell,
            invokeType: shell ? typeof shell.invoke : 'none',
            listenType: shell ? typeof shell.listen : 'none',
            getCurrentType: shell && shell.deepLink ? typeof shell.deepLink.getCurrent : 'none',
            hostCallType: typeof window.__shellHostCall};
  }
  function bodyOf(call) {
    if (call.raw !== undefined) return call.raw;
    var text = JSON.stringify(call.args);
    if (call.size === undefined) return text;
    var args = JSON.parse(text);
    args.pad = '';
    var bare = JSON.stringify(args).length;
    args.pad = new Array(call.size - bare + 1).join('x');
    return JSON.stringify(args);
  }
  function settle(promise) {
    return promise.then(function (value) { return {ok: true, answer: value === undefined ? null : value}; },
                        function (error) { return {ok: false, answer: typeof error === 'string' ? error : 'non-string: ' + String(error)}; });
  }
  function run(call) {
    var shell = window.__shell;
    try {
      if (call.via === 'invoke') return settle(shell.invoke(call.command, call.args));
      if (call.via === 'listen') return settle(shell.listen(call.event, function () {}).then(function (unlisten) { return typeof unlisten; }));
      if (call.via === 'getCurrent') return settle(shell.deepLink.getCurrent());
      var body = call.args === undefined && call.raw === undefined ? '' : bodyOf(call);
      return fetch('bridge://localhost/' + encodeURIComponent(call.command),
                   {method: call.method || 'POST', body: (call.method || 'POST') === 'GET' ? undefined : body})
        .then(function (response) {
          return response.text().then(function (text) {
            return {ok: response.ok, status: response.status, answer: text, sent: body.length};
          });
        }, function (error) { return {ok: false, status: 0, answer: 'fetch failed: ' + String(error), sent: body.length}; });
    } catch (error) {
      return Promise.resolve({ok: false, answer: 'threw: ' + String(error)});
    }
  }
  __e2eReport('bridge-api', api());
  var chain = Promise.resolve();
  calls.forEach(function (call) {
    chain = chain.then(function () { return run(call); }).then(function (outcome) {
      outcome.name = call.name;
      __e2eReport('bridge', outcome);
    }, function (error) {
      __e2eReport('bridge', {name: call.name, ok: false, answer: 'script error: ' + String(error)});
    });
  });
  chain.then(function () { __e2eReport('bridge-done'); });
})();"""
    return "<script>" + script.replace("CALLS", json.dumps(calls).replace("</", "<\\/")) + "</script>"


def video(src: str, sample_ms: int = 1500) -> str:
    """A muted, looping video in the bottom right corner of the viewport (320 x 240).

    Reports kind 'video-playing' when it starts playing, then 'video-progress' `sample_ms` later,
    both with what the element says of itself; 'video-error' if the engine cannot play it.
    """
    script = r"""(function () {
  var video = document.createElement('video');
  video.muted = true;
  video.loop = true;
  video.autoplay = true;
  video.playsInline = true;
  video.style.cssText = 'position:fixed;right:0;bottom:0;width:320px;height:240px;background:#000';
  function state() {
    var quality = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
    return {currentTime: video.currentTime, paused: video.paused, readyState: video.readyState,
            videoWidth: video.videoWidth, videoHeight: video.videoHeight,
            frames: quality ? quality.totalVideoFrames : -1};
  }
  var started = false;
  video.addEventListener('playing', function () {
    if (started) return;
    started = true;
    __e2eReport('video-playing', state());
    setTimeout(function () { __e2eReport('video-progress', state()); }, SAMPLE_MS);
  });
  video.addEventListener('error', function () {
    __e2eReport('video-error', {code: video.error ? video.error.code : 0,
                                message: video.error ? video.error.message : ''});
  });
  video.src = SRC;
  document.body.appendChild(video);
  var playing = video.play();
  if (playing && playing.catch) playing.catch(function (error) { __e2eReport('video-error', {message: String(error)}); });
})();"""
    return "<script>" + script.replace("SAMPLE_MS", str(int(sample_ms))).replace("SRC", _js(src)) + "</script>"


def webgl(size: int = 200) -> str:
    """A `size` px WebGL canvas in the bottom left corner, cleared to pure red.

    Reports kind 'webgl' with whether a context was made (`context`, `webgl2`) and the pixel read
    back from it (`pixel`, RGBA).
    """
    script = r"""(function () {
  var canvas = document.createElement('canvas');
  canvas.width = canvas.height = SIZE;
  canvas.style.cssText = 'position:fixed;left:0;bottom:0;width:SIZEpx;height:SIZEpx';
  document.body.appendChild(canvas);
  var gl = canvas.getContext('webgl', {preserveDrawingBuffer: true});
  var report = {context: !!gl, webgl2: !!document.createElement('canvas').getContext('webgl2')};
  if (gl) {
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    var pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    report.pixel = Array.prototype.slice.call(pixel);
  }
  __e2eReport('webgl', report);
})();"""
    return "<script>" + script.replace("SIZE", str(int(size))) + "</script>"


ASKS = ("microphone", "camera", "camera+microphone", "notifications", "geolocation")


def ask_permission(what: str, when: str = "load", notify: tuple[str, str] = ("", "")) -> str:
    """Asks the engine for `what` (one of ASKS), on load or on a click anywhere on the page.

    Reports kind 'viewport' ({height}) at once and on every resize (a prompt over the page makes
    the viewport shorter); 'states' ({camera, microphone, notifications} from
    navigator.permissions.query, and `permission`, Notification.permission); 'asked', then
    'answer' ({what, ok, name, tracks} for devices, {what, ok, result} for notifications) and
    'states-after' (the states again, once answered). A
    granted notification request shows one notification with the title and body of `notify`,
    which reports 'notification-shown', 'notification-clicked' and 'notification-closed'.
    """
    script = r"""(function () {
  var what = WHAT, notify = NOTIFY;
  function viewport() { __e2eReport('viewport', {height: window.innerHeight}); }
  viewport();
  window.addEventListener('resize', viewport);
  function state(name) {
    try {
      return navigator.permissions.query({name: name}).then(function (s) { return s.state; },
                                                            function (e) { return 'error: ' + e.name; });
    } catch (e) { return Promise.resolve('threw: ' + e.name); }
  }
  function states(kind) {
    Promise.all([state('camera'), state('microphone'), state('notifications')]).then(function (s) {
      __e2eReport(kind, {camera: s[0], microphone: s[1], notifications: s[2],
                         permission: window.Notification ? Notification.permission : 'none'});
    });
  }
  states('states');
  function answer(fields) { fields.what = what; __e2eReport('answer', fields); states('states-after'); }
  function ask() {
    __e2eReport('asked', {what: what});
    if (what === 'notifications') {
      Notification.requestPermission().then(function (result) {
        answer({ok: result === 'granted', result: result});
        if (result !== 'granted' || !notify[0]) return;
        var shown = new Notification(notify[0], {body: notify[1]});
        shown.onshow = function () { __e2eReport('notification-shown'); };
        shown.onclick = function () { __e2eReport('notification-clicked', {focused: document.hasFocus()}); };
        shown.onclose = function () { __e2eReport('notification-closed'); };
        shown.onerror = function () { __e2eReport('notification-error'); };
      }, function (e) { answer({ok: false, result: 'error: ' + e.name}); });
      return;
    }
    if (what === 'geolocation') {
      navigator.geolocation.getCurrentPosition(function () { answer({ok: true}); },
                                               function (e) { answer({ok: false, name: 'code ' + e.code}); });
      return;
    }
    var constraints = {audio: what.indexOf('microphone') >= 0, video: what.indexOf('camera') >= 0};
    navigator.mediaDevices.getUserMedia(constraints).then(function (stream) {
      answer({ok: true, tracks: stream.getTracks().map(function (t) { return t.kind; })});
      stream.getTracks().forEach(function (t) { t.stop(); });
    }, function (e) { answer({ok: false, name: e.name, message: e.message}); });
  }
  if (WHEN === 'load') { ask(); return; }
  var cover = document.createElement('button');
  cover.textContent = 'ask';
  cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;background:#2f7d4f;color:#fff';
  cover.onclick = function () { __e2eReport('clicked'); ask(); };
  document.body.appendChild(cover);
})();"""
    return "<script>" + (script.replace("WHAT", _js(what)).replace("NOTIFY", json.dumps(list(notify)).replace("</", "<\\/"))
                         .replace("WHEN", _js(when))) + "</script>"


def counter(every_ms: int = 250) -> str:
    """Reports kind 'tick' with `n` counting up from 1 and `doc`, one random id per document, every
    `every_ms`: a reload shows as a new `doc` whose count starts again."""
    return (
        "<script>(function () { var doc = Math.random().toString(36).slice(2), n = 0;"
        f" setInterval(function () {{ n += 1; __e2eReport('tick', {{n: n, doc: doc}}); }}, {int(every_ms)});"
        " })();</script>"
    )


def navigate_once(url: str, delay_ms: int = 300) -> str:
    """Navigates the top page to `url` once per window (sessionStorage), so coming back stays."""
    return (
        "<script>if (!sessionStorage.getItem('e2eLeft')) { sessionStorage.setItem('e2eLeft', '1');"
        f" setTimeout(function () {{ location.href = {_js(url)}; }}, {int(delay_ms)}); }}</script>"
    )


def input_events() -> str:
    """Reports each key the page receives (kind 'key': key, ctrl, alt, shift) and each change of its
    viewport (kind 'resize': width, ratio), after a first 'size' report."""
    return (
        "<script>addEventListener('keydown', function (e) {"
        " __e2eReport('key', {key: e.key, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey}); }, true);"
        " __e2eReport('size', {width: innerWidth, ratio: devicePixelRatio});"
        " addEventListener('resize', function () {"
        " __e2eReport('resize', {width: innerWidth, ratio: devicePixelRatio}); });</script>"
    )


def selection_reports() -> str:
    """Reports kind 'selection' with the selected text and `at`, the character offset where it
    starts in the page's text, whenever the selection changes (find on page moves it)."""
    return (
        "<script>document.addEventListener('selectionchange', function () {"
        " var s = getSelection(); if (!s.rangeCount) return; var r = s.getRangeAt(0);"
        " var before = document.createRange(); before.setStart(document.body, 0);"
        " before.setEnd(r.startContainer, r.startOffset);"
        " __e2eReport('selection', {text: s.toString(), at: before.toString().length}); });</script>"
    )


# The form last: its body reaches the UI process with the navigation (see test_app_bridge.py), and
# nothing of that may be counted against the calls measured after it.
BODY_KINDS = ("fetch-string", "fetch-arraybuffer", "xhr-string", "xhr-blob", "fetch-formdata-blob",
              "fetch-blob", "form-post")


def body_calls(target: str, size: int, go: str, kinds=BODY_KINDS) -> str:
    """Script that sends `size`-byte bodies of each kind in `kinds` to `target`, one after the
    other: the i-th once `go` + "-i" (a path on the page's own origin) answers 200, so that a test
    can measure each call on its own; and reports each outcome.

    Kinds: fetch with a Blob, a FormData holding a Blob, an ArrayBuffer or a string; XHR with a
    Blob or a string; a POST form (a field holding the string) submitted into a frame of this
    page. Reports kind 'body-armed' once the bodies are made, then one report of kind 'body' per
    call ({name, outcome, ms}: how it ended and how long it took in the page), then 'body-done'.
    """
    script = r"""(function () {
  var target = TARGET, size = SIZE, kinds = KINDS;
  var text = 'x'.repeat(size);
  var blob = new Blob([new Uint8Array(size)]);
  function viaFetch(body) {
    return fetch(target, {method: 'POST', body: body}).then(function (response) {
      return response.text().then(function (answer) { return 'answered ' + response.status + ': ' + answer.slice(0, 200); });
    }, function (error) { return 'refused: ' + String(error); });
  }
  function viaXhr(body) {
    return new Promise(function (resolve) {
      var xhr = new XMLHttpRequest();
      xhr.open('POST', target);
      xhr.onload = function () { resolve('answered ' + xhr.status + ': ' + String(xhr.responseText).slice(0, 200)); };
      xhr.onerror = function () { resolve('refused: error event'); };
      xhr.onabort = function () { resolve('refused: abort event'); };
      try { xhr.send(body); } catch (error) { resolve('refused: threw ' + String(error)); }
    });
  }
  function viaForm() {
    return new Promise(function (resolve) {
      var frame = document.createElement('iframe');
      frame.name = 'sink' + Date.now();
      document.body.appendChild(frame);
      var form = document.createElement('form');
      form.method = 'post';
      form.action = target;
      form.target = frame.name;
      var field = document.createElement('input');
      field.type = 'hidden';
      field.name = 'value';
      field.value = text;
      form.appendChild(field);
      document.body.appendChild(form);
      // The frame may never load (a refused address): what counts is what the app does meanwhile.
      var done = false;
      function end(outcome) { if (!done) { done = true; resolve(outcome); } }
      frame.onload = function () {
        var seen;
        try { seen = frame.contentWindow.location.href; } catch (error) { seen = 'cross-origin'; }
        end('frame loaded: ' + seen);
      };
      setTimeout(function () { end('frame still loading'); }, 3000);
      form.submit();
    });
  }
  var calls = {
    'fetch-blob': function () { return viaFetch(blob); },
    'fetch-formdata-blob': function () { var data = new FormData(); data.append('value', blob, 'x.bin'); return viaFetch(data); },
    'fetch-arraybuffer': function () { return viaFetch(new ArrayBuffer(size)); },
    'fetch-string': function () { return viaFetch(text); },
    'xhr-blob': function () { return viaXhr(blob); },
    'xhr-string': function () { return viaXhr(text); },
    'form-post': viaForm
  };
  function waitForGo(index) {
    function again() { return new Promise(function (resolve) { setTimeout(resolve, 100); }).then(function () { return waitForGo(index); }); }
    return fetch(GO + '-' + index, {cache: 'no-store'}).then(function (response) {
      if (!response.ok) return again();
    }, again);
  }
  __e2eReport('body-armed', {size: text.length});
  var chain = Promise.resolve();
  kinds.forEach(function (kind, index) {
    chain = chain.then(function () { return waitForGo(index); }).then(function () {
      var started = performance.now();
      return calls[kind]().then(function (outcome) {
        __e2eReport('body', {name: kind, outcome: outcome, ms: performance.now() - started});
      });
    });
  });
  chain.then(function () { __e2eReport('body-done'); },
             function (error) { __e2eReport('body-done', {error: String(error)}); });
})();"""
    return "<script>" + (script.replace("TARGET", _js(target)).replace("SIZE", str(int(size)))
                         .replace("KINDS", json.dumps(list(kinds))).replace("GO", _js(go))) + "</script>"
