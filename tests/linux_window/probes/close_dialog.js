// Closing the window while a message dialog is open ends the process at once with 0.
const failures = [];
window.__lunvar.invoke("plugin:dialog|message", { message: "Fechar com o diálogo aberto", title: "Teste" })
  .catch(() => undefined);
await new Promise((r) => setTimeout(r, 500));
return { failures };
