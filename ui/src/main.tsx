// Page entry: creates the one controller for the page's life and mounts the page into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { fileServerBaseUrl } from './config';
import { LauncherController } from './launcher/LauncherController';
import { preconnect } from './preconnect';
import './styles/layout.css';
import './styles/theme';

// The page's script has been evaluated. The start-up benchmark reads this mark and one per
// launcher status to show where a cold start spends its time.
performance.mark('lunvar:script');

// The version check is the first thing the page waits for: the file server's connection (name
// lookup, TLS handshake, the engine's certificate store) opens while the page is still being drawn.
preconnect(fileServerBaseUrl);

const controller = new LauncherController();
// Closing the window ends the page: no flow may report into it afterwards.
window.addEventListener('pagehide', () => controller.dispose());

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App controller={controller} />
    </StrictMode>,
  );
}
