// A damaged installation whose record still names the published version (the client taken away
// as a security suite does, a data file damaged): JOGAR, clicked by the driver, fails with the
// start error; REPARAR installs the game again and reaches READY; JOGAR then starts the game,
// and READY comes back once the driver has closed it.
try {
  await waitFor(statusIs('Pronto para jogar'), 'READY with the damaged game');
  expect(!seen((s) => s.status === 'Atualizando jogo...'), 'an ordinary start does not install');
  mark('ready', { button_at: centre(mainButton()) });
  await waitFor(statusIs('Erro crítico'), 'the start error after JOGAR');
  const error = text('.action-bar__err-msg') ?? '';
  expect(error.startsWith('Falha ao iniciar o jogo: '), 'start error text: ' + error);
  expect(mainButton().textContent === 'REPARAR', 'REPARAR offered');
  mark('fatal', { button_at: centre(mainButton()) });
  const before = trace.length;
  await waitFor(statusIs('Pronto para jogar'), 'READY after REPARAR');
  const repair = trace.slice(before);
  expect(repair.some((s) => s.status === 'Atualizando jogo...'), 'the repair installed the game again');
  if (params.kept_whole) {
    // The kept archive needs no download: its one notice completes the bar at once.
    const pcts = repair.filter((s) => s.label === 'Baixando atualização' && s.pct !== null).map((s) => s.pct);
    expect(pcts.every((p) => p === '100%'), 'the download bar shows the whole archive at once: ' + JSON.stringify(pcts));
  }
  expect(text('.action-bar__ver-val') === params.version, 'version after repair: ' + text('.action-bar__ver-val'));
  mark('repaired', { button_at: centre(mainButton()) });
  await waitFor(statusIs('Jogo em execução'), 'JOGANDO after the repair');
  await waitFor(statusIs('Pronto para jogar'), 'READY after the game closed');
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
