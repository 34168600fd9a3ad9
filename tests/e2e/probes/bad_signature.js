// A launcher release whose signature is not made with the built-in key: the launcher says so
// and carries on; REPARAR (clicked here) goes on to the game and reaches READY.
try {
  await waitFor(statusIs('Erro crítico'), 'the refused launcher update');
  const error = text('.action-bar__err-msg') ?? '';
  expect(error.startsWith('Falha ao atualizar o launcher: '), 'launcher update error text: ' + error);
  mark('fatal', {});
  mainButton().click();
  await waitFor(statusIs('Pronto para jogar'), 'READY after REPARAR');
  expect(text('.action-bar__ver-val') === params.version, 'game version: ' + text('.action-bar__ver-val'));
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace, error: trace.map((s) => s.error).find((e) => e) };
