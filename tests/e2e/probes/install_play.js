// First start with nothing installed: the update with progress, READY with the published
// version, then JOGAR (clicked by the driver in the window), JOGANDO while the game runs,
// and READY again once the driver has closed the game's own window.
try {
  await waitFor(statusIs('Pronto para jogar'), 'READY after the update');
  expect(text('.action-bar__ver-val') === params.version, 'published version shown: ' + text('.action-bar__ver-val'));
  expect(seen((s) => s.status === 'Atualizando jogo...'), 'the update was shown');
  // Each phase (download, then unpacking) has its own bar, which never goes back.
  for (const label of ['Baixando atualização', 'Instalando atualização']) {
    const pcts = trace.filter((s) => s.label === label && s.pct !== null).map((s) => parseInt(s.pct, 10));
    expect(pcts.length >= 1, label + ': progress drawn');
    expect(pcts.every((p, i) => i === 0 || p >= pcts[i - 1]), label + ': progress never went back: ' + JSON.stringify(pcts));
  }
  const drawn = trace.filter((s) => s.pct !== null).length;
  expect(drawn >= 2, 'progress was drawn more than once: ' + drawn);
  expect(seen((s) => s.label === 'Baixando atualização'), 'download label shown');
  expect(seen((s) => s.label === 'Instalando atualização' && s.pct !== null), 'unpacking shown with its percent');
  expect(mainButton().textContent === 'JOGAR' && !mainButton().disabled, 'JOGAR enabled');
  mark('ready', { button_at: centre(mainButton()) });
  await waitFor(statusIs('Jogo em execução'), 'JOGANDO after the click');
  expect(mainButton().textContent === 'JOGANDO' && mainButton().disabled, 'JOGANDO disabled while playing');
  await waitFor(statusIs('Pronto para jogar'), 'READY after the game closed');
  expect(mainButton().textContent === 'JOGAR', 'JOGAR back');
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
