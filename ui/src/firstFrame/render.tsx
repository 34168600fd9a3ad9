// The page's first frame as markup, drawn when the page is built (see ./plugin.ts): the launcher as
// it starts, before its script has run: INITIALIZING, the news skeleton, no countdown band.
import { renderToString } from 'react-dom/server';
import { LauncherPage } from '../app/App';
import { LauncherController } from '../launcher/LauncherController';

export interface FirstFrame {
  /** What belongs in the document's head: React's preloads of the frame's images (the logo). */
  head: string;
  /** The page's tree, for the root element: exactly what the script's first render takes over. */
  markup: string;
}

const PRELOADS = /^(?:<link rel="preload"[^>]*>)*/;

export function renderFirstFrame(): FirstFrame {
  const rendered = renderToString(<LauncherPage controller={new LauncherController()} fromDocument />);
  // React's renderer puts its preloads ahead of the tree; in the head they start while the
  // document is still parsed, and the root holds the page's tree alone.
  const head = PRELOADS.exec(rendered)?.[0] ?? '';
  return { head, markup: rendered.slice(head.length) };
}
