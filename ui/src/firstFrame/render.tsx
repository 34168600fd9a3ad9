// The page's first frame as markup, drawn when the page is built (see ./plugin.ts): the launcher as
// it starts, before its script has run: INITIALIZING, the news skeleton, no countdown band.
import { renderToString } from 'react-dom/server';
import { LauncherPage } from '../app/App';
import { LauncherController } from '../launcher/LauncherController';

export function renderFirstFrame(): string {
  return renderToString(<LauncherPage controller={new LauncherController()} fromDocument />);
}
