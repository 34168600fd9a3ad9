// The page's way to the host: window.__lunvar.invoke / listen. Injected before the page's
// own script, into the app's top frame only. Every message carries this process's secret,
// which no other frame ever sees, so the host can tell the real page from anything else.
(() => {
  const secret = "@LUNVAR_SECRET@";
  // WebKitGTK answers a script message itself; on WebView2 the shell's transport script,
  // injected just before this one, supplies the channel. Taken once and removed.
  const transport = window.__lunvarPost;
  delete window.__lunvarPost;
  const post = transport
    ? (message) => transport(JSON.stringify(message))
    : (message) => window.webkit.messageHandlers.lunvar.postMessage(JSON.stringify(message));
  const callbacks = new Map();
  let nextCallback = 1;

  const register = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };

  // Function-valued arguments become channels the host can send messages to.
  const encodeArgs = (args) => {
    if (args === undefined) return {};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return undefined;
    if (args === null || typeof args !== "object" || Array.isArray(args)) return args;
    const out = {};
    for (const [key, value] of Object.entries(args)) {
      out[key] = typeof value === "function" ? { __channel: register(value) } : value;
    }
    return out;
  };

  const invoke = (name, args) => {
    const encoded = encodeArgs(args);
    const message = encoded === undefined ? { secret, name, bytes: true } : { secret, name, args: encoded };
    return post(message).then((answer) => {
      const reply = JSON.parse(answer);
      if ("error" in reply) throw reply.error;
      return reply.result;
    });
  };

  const listen = async (event, handler) => {
    const handlerId = register(handler);
    const eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
    return () => {
      callbacks.delete(handlerId);
      return invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
    };
  };

  // Called by the host with a batch of [callback, event, payload, listenerId] entries.
  const deliver = (key, batch) => {
    if (key !== secret) return;
    for (const [callback, event, payload, id] of batch) {
      const fn = callbacks.get(callback);
      if (!fn) continue;
      try {
        fn(event === null ? payload : { event, payload, id });
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__lunvar", { value: Object.freeze({ invoke, listen }), enumerable: false });
  Object.defineProperty(window, "__lunvarDeliver", { value: deliver, enumerable: false });
})();
