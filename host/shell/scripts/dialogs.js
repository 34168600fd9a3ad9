// The page's alert, confirm and Notification go through the shell's services.
(() => {
  window.alert = (message) => {
    window.__lunvar.invoke("plugin:dialog|message", { message: String(message ?? "") }).catch(() => undefined);
  };
  // Confirmation is not granted to the page, so this always fails.
  window.confirm = (message) => {
    window.__lunvar.invoke("plugin:dialog|confirm", { message: String(message ?? "") }).catch(() => undefined);
    return false;
  };
  class LunvarNotification {
    static permission = "default";
    static requestPermission() {
      return window.__lunvar.invoke("plugin:notification|request_permission").catch(() => "denied");
    }
    constructor(title, options = {}) {
      this.title = title;
      window.__lunvar.invoke("plugin:notification|notify", { options: { title, ...options } }).catch(() => undefined);
    }
    close() {}
  }
  window.Notification = LunvarNotification;
})();
