// A player's first start of a release: the game installed from the named server, the news read
// from it, READY with the published version.
try {
  await waitFor(statusIs('Pronto para jogar'), 'READY after the update');
  expect(text('.action-bar__ver-val') === params.version, 'published version shown: ' + text('.action-bar__ver-val'));
  expect(seen((s) => s.status === 'Atualizando jogo...'), 'the update was shown');
  await waitFor(() => $('.news__reading article.md h1'), 'the news');
  expect(text('.news__reading article.md h1') === params.heading, 'news heading: ' + text('.news__reading h1'));
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
