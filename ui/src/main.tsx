// Page entry: creates the one controller for the page's life and mounts the page into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { LauncherController } from './launcher/LauncherController';
import './styles/layout.css';
import './styles/theme';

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
