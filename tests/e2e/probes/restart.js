// A later start with the published version installed: READY without any download.
try {
  await waitFor(statusIs('Pronto para jogar'), 'READY');
  expect(text('.action-bar__ver-val') === params.version, 'installed version shown: ' + text('.action-bar__ver-val'));
  expect(!seen((s) => s.status === 'Atualizando jogo...'), 'no update on a current game');
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
