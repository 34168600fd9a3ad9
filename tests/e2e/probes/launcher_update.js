// A newer signed launcher is published: the page shows the launcher update; the process is
// replaced and ends before this probe returns, so it only reports what it sees. The successor, the
// real launcher at the published version, runs this probe too: it opens its own window, installs
// the game and reaches READY.
try {
  if ((await window.__lunvar.invoke('plugin:app|version')) === params.next_version) {
    await waitFor(statusIs('Pronto para jogar'), 'READY in the updated launcher');
    mark('successor-ready', {});
    return { failures, trace, successor: true };
  }
  await waitFor(statusIs('Atualizando launcher...'), 'the launcher update');
  mark('updating', {});
  await waitFor(() => false, 'the hand-over to end this process', 120000);
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
