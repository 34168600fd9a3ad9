// The published news rendered in the panel, and a news link that, clicked in the window (by
// the driver), goes to the system's browser while the launcher page stays.
try {
  await waitFor(() => $('.news__reading article.md'), 'the news');
  const md = $('.news__reading article.md');
  expect(md.querySelector('h1')?.textContent === params.heading, 'heading: ' + md.querySelector('h1')?.textContent);
  expect(md.querySelectorAll('h2').length >= 2, 'sub-headings');
  expect(md.querySelectorAll('ul > li').length >= 3, 'bulleted list');
  expect(md.querySelectorAll('ol > li').length >= 3, 'numbered list');
  expect(md.querySelector('blockquote') !== null, 'quote');
  expect(md.querySelector('pre > code')?.textContent.includes('/guilda convidar'), 'code block');
  expect(md.querySelector('strong') !== null && md.querySelector('em') !== null, 'emphasis');
  const link = md.querySelector('a[href^="https://"]');
  expect(link !== null, 'a link');
  link.scrollIntoView({ block: 'center' });
  await sleep(300);
  let clicked = false;
  document.addEventListener('click', (e) => { if (e.target.closest('a') === link) clicked = true; }, true);
  mark('link', { href: link.getAttribute('href'), at: centre(link) });
  await waitFor(() => clicked, 'the driver clicking the link');
  // Had the view followed the link, this script would have ended with the page.
  await sleep(1500);
  expect(location.href === 'app://launcher/index.html', 'the page stayed: ' + location.href);
  expect($('.news__reading article.md') !== null, 'the news still shown');
} catch (e) {
  if (!failures.length) failures.push(String(e));
}
return { failures, href: location.href };
