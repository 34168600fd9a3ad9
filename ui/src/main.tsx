// Page entry: creates the one controller for the page's life and hands the page to React: it takes
// over the first frame that index.html already shows, or draws the page itself where there is none
// (the development server).
import { createRoot, hydrateRoot } from 'react-dom/client';
import { LauncherPage } from './app/App';
import { LauncherController } from './launcher/LauncherController';
import './styles/layout.css';
import './styles/theme';

// The page's script has been evaluated. The start-up benchmark reads this mark and one per
// launcher status to show where a cold start spends its time.
performance.mark('lunvar:script');

const controller = new LauncherController();
// Closing the window ends the page: no flow may report into it afterwards.
window.addEventListener('pagehide', () => controller.dispose());

const container = document.getElementById('root');
if (container?.firstElementChild) {
  // INITIALIZING has been on display since the document was parsed: the machine moves on now, so
  // the launcher's own check is under way while React takes the markup over.
  controller.start();
  hydrateRoot(container, <LauncherPage controller={controller} fromDocument />);
} else if (container) {
  createRoot(container).render(<LauncherPage controller={controller} />);
}
