// A scripted stand-in for the shell's window.__lunvar, injected before the page's own
// script. Every call waits in `__fakeHost.pending` until the test answers it, so the
// test walks the launcher through its statuses one host answer at a time.
(() => {
  const pending = [];
  const calls = [];
  const listeners = new Map();
  let nextId = 1;

  window.__fakeHost = {
    calls,
    pending,
    /** Names of the calls still waiting for an answer. */
    waiting: () => pending.map((call) => call.name),
    /** Answers the oldest waiting call of `name`; false when there is none. */
    answer(name, value) {
      const index = pending.findIndex((call) => call.name === name);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      call.resolve(value);
      return true;
    },
    fail(name, error) {
      const index = pending.findIndex((call) => call.name === name);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      call.reject(error);
      return true;
    },
    /** Delivers a host event to its registrations; returns how many received it. */
    emit(event, payload) {
      const handlers = [...(listeners.get(event) ?? new Map()).entries()];
      for (const [id, handler] of handlers) handler({ event, payload, id });
      return handlers.length;
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };

  window.__lunvar = {
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    },
    async listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => listeners.get(event)?.delete(id);
    },
  };
})();
