// The WebView2 channel under window.__lunvar: a call goes out as a web message with an id and
// its answer comes back as a web message with the same id. The bridge script takes the
// channel as soon as it runs and removes it from the window.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  let nextId = 1;
  webview.addEventListener("message", (event) => {
    if (typeof event.data !== "string") return;
    let answer;
    try {
      answer = JSON.parse(event.data);
    } catch {
      return;
    }
    const resolve = answer && pending.get(answer.id);
    if (!resolve) return;
    pending.delete(answer.id);
    resolve(answer.reply);
  });
  const post = (text) =>
    new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      webview.postMessage(JSON.stringify({ id, message: text }));
    });
  Object.defineProperty(window, "__lunvarPost", { value: post, configurable: true, enumerable: false });
})();
