// The server's archive does not match its digest: "Erro crítico" with the SHA-256 text. The
// driver then fixes the server and clicks REPARAR in the window: READY with the version.
try {
  await waitFor(statusIs('Erro crítico'), 'the fatal error');
  const error = text('.action-bar__err-msg') ?? '';
  expect(error.startsWith('Falha na atualização do jogo: Falha na verificação SHA-256.'), 'digest error text: ' + error);
  expect(error.includes('Esperado: ' + params.expected) && error.includes('Recebido: '), 'both digests named: ' + error);
  expect(mainButton().textContent === 'REPARAR', 'REPARAR offered');
  mark('fatal', { button_at: centre(mainButton()) });
  await waitFor(statusIs('Pronto para jogar'), 'READY after REPARAR');
  expect(text('.action-bar__ver-val') === params.version, 'version after repair: ' + text('.action-bar__ver-val'));
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
