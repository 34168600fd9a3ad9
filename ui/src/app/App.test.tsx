import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherController } from '../launcher/LauncherController';
import { FakeHost } from '../testing/fakeHost';
import { installFakeFetch } from '../testing/fakeFetch';
import { App } from './App';

const update = { version: '1.1.0', download_url: 'u', hash_sha256: 'h' };
const never = () => new Promise(() => undefined);

let frames: FrameRequestCallback[];

function runFrame() {
  const due = frames;
  frames = [];
  act(() => {
    for (const callback of due) callback(performance.now());
  });
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  installFakeFetch();
  // Every host call waits forever: the test drives the machine with events itself.
  const host = new FakeHost();
  for (const name of ['plugin:updater|check', 'read_local_version', 'is_process_running', 'plugin:path|resolve_directory']) {
    host.on(name, never);
  }
  host.install();
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__lunvar;
});

function mount() {
  const controller = new LauncherController({ startNews: () => undefined });
  const { container } = render(<App controller={controller} />);
  runFrame();
  return { controller, root: container.firstElementChild as HTMLElement };
}

describe('the launcher page', () => {
  it('lays out the four bands and leaves INITIALIZING once drawn', () => {
    const { controller, root } = mount();
    expect(root.className).toBe('launcher');
    expect([...root.children].map((child) => `${child.tagName.toLowerCase()}.${child.className.split(' ')[0]}`)).toEqual(
      expect.arrayContaining(['header.header', 'main.launcher__main', 'footer.action-bar']),
    );
    expect(screen.getByAltText('Lunvar OT')).toHaveClass('header__logo');
    expect(controller.state.status).toBe('CHECKING_LAUNCHER');
    expect(screen.getByText('Verificando launcher...')).toBeInTheDocument();
  });

  it('applies every progress event but draws once per animation frame', () => {
    const { controller } = mount();
    act(() => {
      controller.send({ type: 'LAUNCHER_OK' });
      controller.send({ type: 'GAME_NEEDS_UPDATE', update, localVersion: null });
      controller.send({ type: 'PROCESS_NOT_RUNNING' });
    });
    runFrame();
    expect(screen.getByText('Baixando atualização')).toBeInTheDocument();

    let changes = 0;
    const unsubscribe = controller.subscribe(() => (changes += 1));
    act(() => {
      for (let i = 1; i <= 5000; i += 1) {
        controller.send({ type: 'DOWNLOAD_PROGRESS', progress: { downloaded: i * 1024, total: 5000 * 1024, percent: i / 50 } });
      }
    });
    unsubscribe();
    expect(changes).toBe(5000);
    // Nothing drawn yet, and only one frame asked for.
    expect(frames).toHaveLength(1);
    expect(document.querySelector('.action-bar__prog-stats')?.childElementCount).toBe(0);
    runFrame();
    expect(document.querySelector('.action-bar__prog-pct')?.textContent).toBe('100%');
    expect(document.querySelector('.action-bar__prog-stats span')?.textContent).toBe('4.9 MB');
  });

  it('dims the whole page while the game runs', () => {
    const { controller, root } = mount();
    act(() => {
      controller.send({ type: 'LAUNCHER_OK' });
      controller.send({ type: 'GAME_UP_TO_DATE', version: '1.0.0' });
    });
    runFrame();
    expect(root.className).toBe('launcher');
    // The launch flow's first call waits forever here; confirm by hand.
    act(() => {
      controller.launchGame();
      controller.send({ type: 'LAUNCH_CONFIRMED' });
    });
    runFrame();
    expect(root.className).toBe('launcher launcher--bg');
    expect(screen.getByRole('button', { name: 'JOGANDO' })).toHaveAttribute('title', 'Feche o jogo para jogar novamente');
  });
});
