// Shared by every road's probe: reads the launcher page, reports each change of what the
// action bar shows as a console line the test driver follows, and waits for states.
const failures = [];
const expect = (cond, what) => { if (!cond) failures.push(what); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const params = JSON.parse(@PARAMS@);
const $ = (sel) => document.querySelector(sel);
const text = (sel) => $(sel)?.textContent ?? null;
const mainButton = () => $('.action-bar .btn');
const centre = (el) => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};
const mark = (name, data) => console.log('E2E-MARK ' + JSON.stringify({ name, ...data }));

const snapshot = () => ({
  status: text('.action-bar__status-text'),
  version: text('.action-bar__ver-val'),
  badge: text('.action-bar__ver-badge'),
  button: mainButton()?.textContent ?? null,
  disabled: mainButton()?.disabled ?? null,
  pct: text('.action-bar__prog-pct'),
  label: text('.action-bar__prog-label'),
  error: text('.action-bar__err-msg'),
  news: $('.news__reading') ? 'loaded' : $('.news__fail') ? 'failed' : 'waiting',
  dimmed: document.querySelector('.launcher')?.className ?? null,
});
const trace = [];
let lastKey = '';
const record = () => {
  const s = snapshot();
  const key = JSON.stringify(s);
  if (key === lastKey) return;
  lastKey = key;
  trace.push(s);
  mark('state', { state: s, button_at: centre(mainButton()) });
};
new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
record();

// Waits are generous: the roads run on busy machines, and only the outcome is checked.
const waitFor = async (pred, what, ms = 120000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    record();
    if (pred()) return;
    await sleep(50);
  }
  failures.push('gave up waiting for ' + what + '; the page shows ' + JSON.stringify(snapshot()));
  throw new Error('gave up');
};
const statusIs = (t) => () => text('.action-bar__status-text') === t;
const seen = (pred) => trace.some(pred);
