// A start after a download was cut short: READY with the published version, and where the bar
// began (its first percent) for the driver to judge.
let first = null;
try {
  await waitFor(statusIs('Pronto para jogar'), 'READY after the update');
  expect(text('.action-bar__ver-val') === params.version, 'version: ' + text('.action-bar__ver-val'));
  const pcts = trace.filter((s) => s.label === 'Baixando atualização' && s.pct !== null).map((s) => parseInt(s.pct, 10));
  first = pcts.length ? pcts[0] : null;
  expect(first !== null, 'the download was drawn');
  expect(pcts.every((p, i) => i === 0 || p >= pcts[i - 1]), 'progress never went back: ' + JSON.stringify(pcts));
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace, first_pct: first };
