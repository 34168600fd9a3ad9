import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { filterUrl, renderMarkdown } from './markdown';

const html = (markdown: string) => render(<>{renderMarkdown(markdown)}</>).container.innerHTML;

describe('news Markdown rendering', () => {
  it.each([
    ['pipe table stays text', '| a | b |\n|---|---|\n| 1 | 2 |', '<p>| a | b |\n|---|---|\n| 1 | 2 |</p>'],
    ['strikethrough stays text', 'isto ~~não~~ some', '<p>isto ~~não~~ some</p>'],
    ['task list stays text', '- [ ] tarefa', '<ul><li>[ ] tarefa</li></ul>'],
    ['bare URL is not a link', 'veja https://lunvar.example', '<p>veja https://lunvar.example</p>'],
    ['inline HTML is literal', 'um <b>negrito</b> aqui', '<p>um &lt;b&gt;negrito&lt;/b&gt; aqui</p>'],
    ['script tag is literal', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['HTML block is literal', '<div onclick="x()">\noi\n</div>', '&lt;div onclick="x()"&gt;\noi\n&lt;/div&gt;'],
    ['https link unchanged', '[site](https://lunvar.example/a?b=1#c)', '<p><a href="https://lunvar.example/a?b=1#c">site</a></p>'],
    ['link title kept', '[s](https://x.example "Título")', '<p><a href="https://x.example" title="Título">s</a></p>'],
    ['angle-bracket link', '<https://x.example>', '<p><a href="https://x.example">https://x.example</a></p>'],
    ['reference link', '[r][1]\n\n[1]: mailto:a@b.example', '<p><a href="mailto:a@b.example">r</a></p>'],
    ['javascript link emptied', '[x](javascript:alert(1))', '<p><a href="">x</a></p>'],
    ['data link emptied', '[x](data:text/html;base64,PHA+)', '<p><a href="">x</a></p>'],
    ['file link emptied', '[x](file:///C:/Windows)', '<p><a href="">x</a></p>'],
    ['tel link emptied', '[x](tel:+5511999999999)', '<p><a href="">x</a></p>'],
    ['upper-case scheme kept', '[x](HTTPS://x.example)', '<p><a href="HTTPS://x.example">x</a></p>'],
    ['relative image kept', '![emblema](/assets/logo.png)', '<p><img alt="emblema" src="/assets/logo.png"></p>'],
    ['absolute image kept for the CSP to refuse', '![f](https://cdn.example/f.png)', '<p><img alt="f" src="https://cdn.example/f.png"></p>'],
    ['data image loses its source', '![d](data:image/png;base64,iVBO)', '<p><img alt="d"></p>'],
    ['image alt is plain text', '![*muito* `bom`](a.png)', '<p><img alt="muito bom" src="a.png"></p>'],
    ['headings 1 to 6', '# a\n## b\n### c\n#### d\n##### e\n###### f', '<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>'],
    ['fenced code with info word', '```ts extra words\nconst a = 1;\n```', '<pre><code class="language-ts">const a = 1;\n</code></pre>'],
    ['fenced code without info', '```\n<b>x</b>\n```', '<pre><code>&lt;b&gt;x&lt;/b&gt;\n</code></pre>'],
    ['indented code', '    recuado', '<pre><code>recuado\n</code></pre>'],
    ['emphasis, strong, code span', '*e* **s** `c`', '<p><em>e</em> <strong>s</strong> <code>c</code></p>'],
    ['hard and soft breaks', 'a  \nb\nc', '<p>a<br>b\nc</p>'],
    ['block quote', '> citado', '<blockquote><p>citado</p></blockquote>'],
    ['ordered list from 3, loose', '3. um\n\n4. dois', '<ol start="3"><li><p>um</p></li><li><p>dois</p></li></ol>'],
    ['thematic break', 'a\n\n---\n\nb', '<p>a</p><hr><p>b</p>'],
  ])('%s', (_name, markdown, expected) => {
    expect(html(markdown)).toBe(expected);
  });

  it.each([
    ['relative path', 'img/a.png', 'img/a.png'],
    ['colon after a slash', 'a/b:c', 'a/b:c'],
    ['colon after a query', '?q=a:b', '?q=a:b'],
    ['colon after a fragment', '#x:y', '#x:y'],
    ['irc', 'irc://irc.example/lunvar', 'irc://irc.example/lunvar'],
    ['ircs', 'ircs://irc.example', 'ircs://irc.example'],
    ['xmpp', 'xmpp:a@b.example', 'xmpp:a@b.example'],
    ['mixed-case mailto', 'MailTo:a@b.example', 'MailTo:a@b.example'],
    ['vbscript', 'vbscript:x', ''],
    ['colon first', ':x', ''],
  ])('URL filter: %s', (_name, url, expected) => {
    expect(filterUrl(url)).toBe(expected);
  });

  it('keeps the launcher page in place when an emptied or relative link is clicked', () => {
    render(<>{renderMarkdown('[vazio](data:x) [rel](outra.html) [ancora](#topo) [web](https://x.example)')}</>);
    // fireEvent.click answers false when a handler cancelled the navigation.
    const outcome = (text: string) => fireEvent.click(screen.getByText(text));
    expect(outcome('vazio')).toBe(false);
    expect(outcome('rel')).toBe(false);
    expect(outcome('ancora')).toBe(true);
    expect(outcome('web')).toBe(true);
  });
});
