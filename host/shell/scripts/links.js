// Links that ask for a new window (target "_blank", or Ctrl/Shift held) open in the
// system's default handler instead of the launcher's own view.
(() => {
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node.nodeName && node.nodeName.toUpperCase() === "A");
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) {
      event.preventDefault();
      window.__lunvar.invoke("plugin:opener|open_url", { url: url.href }).catch(() => undefined);
    }
  });
})();
