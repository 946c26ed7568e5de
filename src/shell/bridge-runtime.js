(() => {
  "use strict";
  const token = __KESTREL_TOKEN__;
  const methods = __KESTREL_METHODS__;
  const operations = __KESTREL_OPERATIONS__;
  const port = window.webkit.messageHandlers[__KESTREL_HANDLER__];
  const send = (msg) => {
    msg.t = token;
    return port.postMessage(JSON.stringify(msg)).then((raw) => {
      const reply = JSON.parse(raw);
      if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
      return reply.ok === null ? undefined : reply.ok;
    });
  };
  const call = (o, m, args) => send({ k: "call", o, m, a: args });
  const op = (m, ...args) => send({ k: "op", m, a: args });

  const go = {};
  for (const [object, className, method] of methods) {
    go[object] = go[object] || {};
    go[object][className] = go[object][className] || {};
    go[object][className][method] = (...args) => call(object, method, args);
  }

  const listeners = new Map();
  const EventsOnMultiple = (name, callback, maxCallbacks) => {
    const entry = { callback, left: maxCallbacks };
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    return () => {
      const list = listeners.get(name);
      if (!list) return;
      const i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
      if (list.length === 0) listeners.delete(name);
    };
  };
  const EventsOn = (name, callback) => EventsOnMultiple(name, callback, -1);
  const EventsOnce = (name, callback) => EventsOnMultiple(name, callback, 1);
  const EventsOff = (name, ...more) => {
    listeners.delete(name);
    for (const n of more) listeners.delete(n);
  };
  const dispatch = (name, values) => {
    const list = listeners.get(name);
    if (!list) return;
    for (const entry of list.slice()) {
      if (entry.left === 0) continue;
      if (entry.left > 0 && --entry.left === 0) {
        const i = list.indexOf(entry);
        if (i >= 0) list.splice(i, 1);
        if (list.length === 0) listeners.delete(name);
      }
      try {
        entry.callback(...values);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, "__kestrel_deliver", {
    value: (batch) => {
      for (const [name, values] of batch) dispatch(name, values);
    },
    writable: false,
    configurable: false,
  });

  window.go = go;
  window.runtime = {
    EventsOnMultiple,
    EventsOn,
    EventsOnce,
    EventsOff,
  };
  // Each operation's arguments as the shell takes them (OpArgKind).
  const argsOf = {
    none: () => [],
    bool: (b) => [!!b],
    pair: (a, b) => [a, b],
    text: (s) => [String(s)],
  };
  for (const [name, kind] of operations) window.runtime[name] = (...args) => op(name, ...argsOf[kind](...args));

  // Window drag regions. Custom properties inherit, so the target's computed
  // value is that of its nearest ancestor that sets one; an element inside a
  // drag region opts out with any other value (e.g. "no-drag").
  // The move starts only once the pointer moves with the button held: a
  // move grabs the pointer, so starting it on the press would swallow the
  // release and the page would never see a double-click there.
  let dragFrom = null;
  window.addEventListener(
    "mousedown",
    (e) => {
      dragFrom = null;
      if (e.button !== 0 || e.detail > 1) return;
      const el = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
      if (!el) return;
      if (getComputedStyle(el).getPropertyValue("--kestrel-draggable").trim() !== "drag") return;
      dragFrom = { x: e.screenX, y: e.screenY };
    },
    true,
  );
  window.addEventListener(
    "mousemove",
    (e) => {
      if (!dragFrom) return;
      if ((e.buttons & 1) === 0) {
        dragFrom = null;
        return;
      }
      if (Math.abs(e.screenX - dragFrom.x) + Math.abs(e.screenY - dragFrom.y) < 3) return;
      dragFrom = null;
      op("WindowStartDrag").catch(() => {});
    },
    true,
  );
  window.addEventListener(
    "mouseup",
    () => {
      dragFrom = null;
    },
    true,
  );
})();
