// The page-side API: the script that defines window.__shell in every top-level document.
//
// It is injected as a user script (never inline), so the page's Content-Security-Policy does not
// apply to the script itself. Calls travel by the platform's transport: a POST to the bridge
// endpoint (which the page's connect-src names), the engine's web-message channel, or a function
// the web process side gives local documents (no policy governs either). Built-ins are captured
// before the page's own scripts run, so a page cannot reroute the bridge by replacing
// window.fetch or chrome.webview later.

#include "internal.hpp"

namespace shell {

namespace detail {

namespace {

// send(command, body) -> Promise of the answer's value; rejected with the refusal's value.
constexpr std::string_view http_transport = R"js(
  var fetchFn = window.fetch.bind(window);
  function send(command, body) {
    return fetchFn(endpoint + '/' + encode(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = null;
        if (text.length > 0) {
          try { value = parse(text); } catch (error) { value = text; }
        }
        if (response.ok) return value;
        throw value;
      });
    });
  }
)js";

// One text message a call, "<call id> <command>\n<body>"; one answer a call, matched by call id.
constexpr std::string_view message_calls = R"js(
  var calls = new Map();
  var nextCall = 1;
  function settle(data) {
    if (!data || typeof data !== 'object' || !calls.has(data.shellCall)) return;
    var call = calls.get(data.shellCall);
    calls.delete(data.shellCall);
    var value = data.value === undefined ? null : data.value;
    if (data.ok === true) call.resolve(value); else call.reject(value);
  }
  function send(command, body) {
    if (!post) return Promise.reject('the command bridge is not available');
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      calls.set(id, { resolve: resolve, reject: reject });
      post(id, id + ' ' + encode(command) + '\n' + body);
    });
  }
)js";

// The host posts each answer back to this document.
constexpr std::string_view web_message_transport = R"js(
  var webview = window.chrome && window.chrome.webview;
  var postMessage = webview ? webview.postMessage.bind(webview) : null;
  var post = postMessage && function (id, text) { postMessage(text); };
  if (webview) {
    webview.addEventListener('message', function (event) { settle(event.data); });
  }
)js";

// The web process side calls back once for each call: with the answer, or with nothing when the
// call went nowhere. Only the local origin's top documents are given the function.
constexpr std::string_view host_function_transport = R"js(
  var hostCall = typeof window[hostName] === 'function' ? window[hostName] : null;
  try { delete window[hostName]; } catch (error) {}
  var post = hostCall && function (id, text) {
    hostCall(text, function (answer) {
      var data = null;
      try { data = typeof answer === 'string' ? parse(answer) : null; } catch (error) {}
      settle(data && data.shellCall === id ? data
                                           : { shellCall: id, ok: false, value: 'the command bridge did not answer' });
    });
  };
)js";

constexpr std::string_view page_api_body = R"js(
  var handlers = new Map();
  var nextId = 1;

  function invoke(command, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return send(String(command), body);
  }

  function listen(event, handler) {
    event = String(event);
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var id = nextId++;
    var forEvent = handlers.get(event);
    var first = !forEvent;
    if (first) {
      forEvent = new Map();
      handlers.set(event, forEvent);
    }
    forEvent.set(id, handler);
    var unlisten = function () {
      var current = handlers.get(event);
      if (!current || !current.delete(id) || current.size > 0) return;
      handlers.delete(event);
      invoke('plugin:event|unlisten', { event: event }).catch(function () {});
    };
    if (!first) return Promise.resolve(unlisten);
    return invoke('plugin:event|listen', { event: event }).then(function () {
      return unlisten;
    }, function (error) {
      forEvent.delete(id);
      if (forEvent.size === 0 && handlers.get(event) === forEvent) handlers.delete(event);
      throw error;
    });
  }

  function dispatch(event, payload) {
    var forEvent = handlers.get(event);
    if (!forEvent) return;
    Array.from(forEvent.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (error) { setTimeout(function () { throw error; }); }
    });
  }

  var api = Object.freeze({
    invoke: invoke,
    listen: listen,
    deepLink: Object.freeze({
      getCurrent: function () { return invoke('plugin:deep-link|get_current', {}); }
    }),
    __dispatch: dispatch
  });
  Object.defineProperty(window, '__shell', {
    value: api, writable: false, configurable: false, enumerable: false
  });
})();
)js";

}  // namespace

std::string make_page_api_script(const Context& context, const Backend::Endpoints& endpoints) {
    std::string script;
    if (context.freeze_prototype)
        script += "Object.freeze(Object.prototype);\n";
    if (!context.with_global_api)
        return script;
    script +=
        "(function () {\n  'use strict';\n  if (Object.prototype.hasOwnProperty.call(window, "
        "'__shell')) return;\n";
    script +=
        "  var encode = encodeURIComponent;\n  var parse = JSON.parse;\n  var stringify = "
        "JSON.stringify;\n";
    if (endpoints.transport == BridgeTransport::web_message) {
        script += web_message_transport;
        script += message_calls;
    } else if (endpoints.transport == BridgeTransport::host_function) {
        script += "  var hostName = " + nlohmann::json(bridge_function_name).dump() + ";";
        script += host_function_transport;
        script += message_calls;
    } else {
        script += "  var endpoint = " + nlohmann::json(endpoints.bridge).dump() + ";";
        script += http_transport;
    }
    script += page_api_body;
    return script;
}

}  // namespace detail

std::string page_event_script(const std::string& event, const nlohmann::json& payload) {
    const auto as_js = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    return "(function(){var s=window.__shell;if(s&&s.__dispatch)s.__dispatch(" + as_js(event) +
           "," + as_js(payload) + ");})();";
}

}  // namespace shell
