// The page's way to the host: window.__lunvar.invoke / listen. Injected before the page's
// own script, into the app's top frame only. Every message carries this process's secret,
// which no other frame ever sees, so the host can tell the real page from anything else.
// Answers and events come back together, in order, through window.__lunvarDeliver.
(() => {
  const secret = "@LUNVAR_SECRET@";
  // Taken once, before any page script runs: WebKitGTK's script message handler, or
  // WebView2's web message channel.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lunvar;
  const webview = window.chrome && window.chrome.webview;
  const post = handler
    ? (text) => void handler.postMessage(text)
    : (text) => webview.postMessage(text);
  const pending = new Map();
  let nextCall = 1;
  const callbacks = new Map();
  let nextCallback = 1;

  const register = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };

  // Why a value cannot travel as JSON unchanged, or null when it can. JSON.stringify would
  // turn NaN into null, drop a BigInt with a TypeError and write a lone surrogate that the
  // host cannot read, so such calls are refused here with a plain text.
  const hasLoneSurrogate = (text) => {
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) i++;
        else return true;
      } else if (c >= 0xdc00 && c <= 0xdfff) {
        return true;
      }
    }
    return false;
  };
  const unsendable = (value, seen, depth) => {
    if (depth > 64) return "the value is nested deeper than 64 levels";
    if (value !== null && typeof value === "object" && typeof value.toJSON === "function") value = value.toJSON();
    switch (typeof value) {
      case "string":
        return hasLoneSurrogate(value) ? "a text with a lone surrogate cannot be sent" : null;
      case "number":
        return Number.isFinite(value) ? null : `the number ${value} cannot be sent as JSON`;
      case "bigint":
        return "a BigInt cannot be sent as JSON";
      case "object": {
        if (value === null) return null;
        if (seen.has(value)) return "a value that contains itself cannot be sent";
        seen.add(value);
        for (const [key, item] of Object.entries(value)) {
          if (hasLoneSurrogate(key)) return "a key with a lone surrogate cannot be sent";
          const why = unsendable(item, seen, depth + 1);
          if (why) return why;
        }
        seen.delete(value);
        return null;
      }
      default:
        return null;  // undefined, functions and symbols are left out, as JSON does
    }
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

  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      const command = String(name);
      let id = 0;
      try {
        if (hasLoneSurrogate(command)) throw new Error(`Command name with a lone surrogate cannot be sent`);
        const encoded = encodeArgs(args);
        if (encoded !== null && typeof encoded === "object") {
          for (const [key, value] of Object.entries(encoded)) {
            const why = unsendable(value, new Set(), 1);
            if (why) throw new Error(`invalid args \`${key}\` for command \`${command}\`: ${why}`);
          }
        } else if (encoded !== undefined) {
          const why = unsendable(encoded, new Set(), 1);
          if (why) throw new Error(`invalid args for command \`${command}\`: ${why}`);
        }
        id = nextCall++;
        // The secret and the id first: the host checks them before it reads the rest.
        const text = JSON.stringify(
          encoded === undefined ? { secret, id, name: command, bytes: true } : { secret, id, name: command, args: encoded },
        );
        pending.set(id, { resolve, reject });
        post(text);
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });

  const listen = async (event, handler) => {
    const handlerId = register(handler);
    const eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
    return () => {
      callbacks.delete(handlerId);
      return invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
    };
  };

  // Called by the host with one batch, in order: answers ["r"|"e", callId, value] and
  // deliveries [callback, event, payload, listenerId].
  const deliver = (key, batch) => {
    if (key !== secret) return;
    for (const entry of batch) {
      if (entry[0] === "r" || entry[0] === "e") {
        const call = pending.get(entry[1]);
        if (!call) continue;
        pending.delete(entry[1]);
        if (entry[0] === "r") call.resolve(entry[2]);
        else call.reject(entry[2]);
        continue;
      }
      const [callback, event, payload, id] = entry;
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
