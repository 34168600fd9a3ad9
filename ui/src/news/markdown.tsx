// Renders CommonMark into React elements by walking the parser's tree, so no
// HTML string ever reaches the DOM: raw HTML in the news stays literal text.
import { Parser, type Node } from 'commonmark';
import type { MouseEvent, ReactNode } from 'react';

// The one list of harmless link schemes; lunvar-publish news checks links against it too.
import LINK_SCHEMES from './linkSchemes.json';

const SAFE_SCHEMES = new Set<string>(LINK_SCHEMES);

/** The text before a URL's first colon, or null when the URL has no scheme. */
function schemeOf(url: string): string | null {
  const colon = url.indexOf(':');
  if (colon === -1) return null;
  for (const delimiter of ['/', '?', '#']) {
    const at = url.indexOf(delimiter);
    if (at !== -1 && at < colon) return null;
  }
  return url.slice(0, colon);
}

/**
 * Keeps a URL that has no scheme or one of the few harmless schemes; any other
 * (javascript:, data:, file:, tel:, ...) becomes the empty URL.
 */
export function filterUrl(url: string): string {
  const scheme = schemeOf(url);
  return scheme === null || SAFE_SCHEMES.has(scheme.toLowerCase()) ? url : '';
}

// A link that resolves to the launcher's own origin (an emptied URL, a relative
// path) would navigate the window away from the launcher page and back to a
// fresh copy of it, dropping whatever the launcher was doing, a game download
// included. Such clicks stay put. Links within the document (#...) scroll as
// usual, and links elsewhere go to the host, which opens them in the browser.
function keepLauncherInPlace(event: MouseEvent<HTMLAnchorElement>): void {
  const anchor = event.currentTarget;
  if ((anchor.getAttribute('href') ?? '').startsWith('#')) return;
  let target: URL;
  try {
    target = new URL(anchor.href, window.location.href);
  } catch {
    return;
  }
  if (target.protocol === window.location.protocol && target.host === window.location.host) {
    event.preventDefault();
  }
}

function children(node: Node): ReactNode[] {
  const out: ReactNode[] = [];
  let key = 0;
  for (let child = node.firstChild; child !== null; child = child.next) {
    out.push(renderNode(child, key++));
  }
  return out;
}

/** The plain text of an image's description, as its alternative text. */
function plainText(node: Node): string {
  let text = '';
  const walker = node.walker();
  for (let step = walker.next(); step !== null; step = walker.next()) {
    if (!step.entering) continue;
    const current = step.node;
    if (current === node) continue;
    switch (current.type) {
      case 'text':
      case 'code':
      case 'html_inline':
        text += current.literal ?? '';
        break;
      case 'softbreak':
      case 'linebreak':
        text += '\n';
        break;
      default:
        break;
    }
  }
  return text;
}

function isInTightList(node: Node): boolean {
  const list = node.parent?.parent;
  return list !== null && list !== undefined && list.type === 'list' && list.listTight;
}

function renderNode(node: Node, key: number): ReactNode {
  switch (node.type) {
    case 'document':
    case 'custom_block':
    case 'custom_inline':
      return children(node);
    case 'text':
    case 'html_inline':
      // Inline HTML is shown as typed, angle brackets included.
      return node.literal ?? '';
    case 'html_block':
      return node.literal ?? '';
    case 'softbreak':
      return '\n';
    case 'linebreak':
      return <br key={key} />;
    case 'emph':
      return <em key={key}>{children(node)}</em>;
    case 'strong':
      return <strong key={key}>{children(node)}</strong>;
    case 'code':
      return <code key={key}>{node.literal ?? ''}</code>;
    case 'link':
      return (
        <a
          key={key}
          href={filterUrl(node.destination ?? '')}
          title={node.title || undefined}
          onClick={keepLauncherInPlace}
        >
          {children(node)}
        </a>
      );
    case 'image': {
      // An emptied source is left out entirely, so the engine requests nothing.
      const src = filterUrl(node.destination ?? '');
      return (
        <img key={key} src={src === '' ? undefined : src} alt={plainText(node)} title={node.title || undefined} />
      );
    }
    case 'paragraph':
      // Items of a tight list hold their text without a paragraph, as in CommonMark's own output.
      return isInTightList(node) ? children(node) : <p key={key}>{children(node)}</p>;
    case 'heading': {
      const Heading = `h${Math.min(Math.max(node.level, 1), 6)}` as 'h1';
      return <Heading key={key}>{children(node)}</Heading>;
    }
    case 'code_block': {
      const word = (node.info ?? '').split(/\s+/)[0] ?? '';
      return (
        <pre key={key}>
          <code className={word === '' ? undefined : `language-${word}`}>{node.literal ?? ''}</code>
        </pre>
      );
    }
    case 'block_quote':
      return <blockquote key={key}>{children(node)}</blockquote>;
    case 'list':
      return node.listType === 'ordered' ? (
        <ol key={key} start={node.listStart === 1 || node.listStart === null ? undefined : node.listStart}>
          {children(node)}
        </ol>
      ) : (
        <ul key={key}>{children(node)}</ul>
      );
    case 'item':
      return <li key={key}>{children(node)}</li>;
    case 'thematic_break':
      return <hr key={key} />;
    default: {
      const unknownType: never = node.type;
      void unknownType;
      return null;
    }
  }
}

/** The news text as React elements; CommonMark only, no extensions. */
export function renderMarkdown(text: string): ReactNode {
  const document = new Parser().parse(text);
  return children(document);
}
