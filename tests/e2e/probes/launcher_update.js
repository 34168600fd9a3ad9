// A newer signed launcher is published: the page shows the launcher update; the process is
// replaced and ends before this probe returns, so it only reports what it sees.
try {
  await waitFor(statusIs('Atualizando launcher...'), 'the launcher update');
  mark('updating', {});
  await waitFor(() => false, 'the hand-over to end this process', 120000);
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, trace };
