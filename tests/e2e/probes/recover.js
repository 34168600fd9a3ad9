// After the launcher was killed somewhere in an update: a plain start reaches READY with the
// published version (repairing first when it stops at an error).
try {
  await waitFor(() => statusIs('Pronto para jogar')() || statusIs('Erro crítico')(), 'READY or an error');
  if (statusIs('Erro crítico')()) {
    mark('fatal', {});
    mainButton().click();
    await waitFor(statusIs('Pronto para jogar'), 'READY after REPARAR');
  }
  expect(text('.action-bar__ver-val') === params.version, 'version: ' + text('.action-bar__ver-val'));
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
