// The game runs while a newer version is published: the confirmation dialog (answered No by
// the driver), then READY marked "Versão desatualizada" with the installed version.
try {
  await waitFor(statusIs('Aguardando confirmação...'), 'the confirmation prompt');
  mark('prompt', {});
  await waitFor(statusIs('Versão desatualizada'), 'READY marked outdated');
  expect(text('.action-bar__ver-val') === params.installed, 'installed version shown: ' + text('.action-bar__ver-val'));
  expect(text('.action-bar__ver-badge') === 'desatualizado', 'outdated badge');
  expect(mainButton().textContent === 'JOGAR' && !mainButton().disabled, 'JOGAR still enabled');
  expect(!seen((s) => s.status === 'Atualizando jogo...'), 'nothing was updated');
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
