// The page's one way to reach the host.
//
// `TavrixHost.call(op, ...args)` sends one operation with positional arguments and returns a
// promise of its JSON answer. Ordinary failures resolve with a record holding `error`; the promise
// rejects only when the bridge itself fails (no host, a broken connection). `TavrixHost.ready`
// resolves with the handle `api`, whose methods are the host's operations
// (`api.get_config()`), once the host can take calls; the window event "tavrixready" carries the
// same handle. Pushes from the host call the page's global functions (`setProgress`).
//
// Transports: inside the desktop window the page posts {id, op, args} to
// window.webkit.messageHandlers.tavrix and the host answers through
// window.__tavrixHost.resolve/reject; under the loopback server the page posts to /api/call with
// the start token from its address and receives pushes over the event stream /api/events.
(function () {
  'use strict';

  const PUSHES = ['setProgress'];
  const pending = new Map();
  let nextId = 1;

  function settle(id, ok, value) {
    const entry = pending.get(id);
    if (!entry) return false;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(new Error(String(value)));
    return true;
  }

  function push(name, args) {
    if (PUSHES.indexOf(name) < 0 || typeof window[name] !== 'function') return;
    try { window[name].apply(null, Array.isArray(args) ? args : []); } catch (e) { /* ignored */ }
  }

  // Entry points for the desktop host, which evaluates these in the page.
  window.__tavrixHost = {
    resolve: function (id, value) { return settle(id, true, value); },
    reject: function (id, message) { return settle(id, false, message); },
  };

  function webkitTransport() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.tavrix) return null;
    return {
      send: function (id, op, args) {
        handlers.tavrix.postMessage(JSON.stringify({ id: id, op: op, args: args }));
      },
      operations: Promise.resolve(Array.isArray(window.__tavrixOps) ? window.__tavrixOps : []),
    };
  }

  function httpTransport() {
    const token = new URLSearchParams(window.location.search).get('token');
    if (!token || !/^https?:$/.test(window.location.protocol)) return null;
    const auth = { 'X-Tavrix-Token': token };
    const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
    PUSHES.forEach(function (name) {
      events.addEventListener(name, function (e) {
        try { push(name, JSON.parse(e.data)); } catch (err) { /* a broken push is dropped */ }
      });
    });
    function answer(response) {
      return response.json().then(function (body) {
        if (!response.ok) throw new Error(body && body.error ? body.error : 'HTTP ' + response.status);
        return body;
      });
    }
    return {
      send: function (id, op, args) {
        fetch('/api/call', {
          method: 'POST',
          headers: Object.assign({ 'Content-Type': 'application/json' }, auth),
          body: JSON.stringify({ op: op, args: args }),
        }).then(answer).then(
          function (body) { settle(id, true, body.result); },
          function (err) { settle(id, false, err && err.message ? err.message : err); });
      },
      operations: fetch('/api/ops', { headers: auth }).then(answer).then(function (b) { return b.ops; }),
    };
  }

  const transport = webkitTransport() || httpTransport();

  function call(op) {
    const args = Array.prototype.slice.call(arguments, 1).map(function (a) {
      return a === undefined ? null : a;
    });
    if (!transport) return Promise.reject(new Error('Няма връзка с програмата.'));
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try { transport.send(id, String(op), args); } catch (e) { settle(id, false, e.message || e); }
    });
  }

  // The handle is handed out once the whole page has run its scripts, so every listener of
  // "tavrixready" is in place whatever the order of the page's script parts.
  const loaded = new Promise(function (resolve) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () { resolve(); }, { once: true });
    } else {
      resolve();
    }
  });

  const ready = transport
    ? Promise.all([transport.operations, loaded]).then(function (parts) {
        const ops = parts[0];
        const api = {};
        ops.forEach(function (op) { api[op] = function () {
          return call.apply(null, [op].concat(Array.prototype.slice.call(arguments)));
        }; });
        return Object.freeze(api);
      })
    : Promise.reject(new Error('Няма връзка с програмата.'));

  ready.then(function (api) {
    window.dispatchEvent(new CustomEvent('tavrixready', { detail: api }));
  }, function () { /* the page shows its static frame */ });

  window.TavrixHost = Object.freeze({ call: call, ready: ready });

  // The default progress line: the overlay's text. The page may replace it.
  if (typeof window.setProgress !== 'function') {
    window.setProgress = function (text) {
      const line = document.getElementById('ovtext');
      if (line) line.textContent = String(text);
    };
  }
})();
