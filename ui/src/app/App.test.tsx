import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherController } from '../launcher/LauncherController';
import type { NewsEvent } from '../news/newsState';
import { renderMarkdown } from '../news/markdown';
import { FakeHost } from '../testing/fakeHost';
import { installFakeFetch } from '../testing/fakeFetch';
import { App } from './App';

// The real renderer, watched: the news must be parsed once per news state.
vi.mock('../news/markdown', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../news/markdown')>();
  return { ...actual, renderMarkdown: vi.fn(actual.renderMarkdown) };
});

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
  let sendNews: (event: NewsEvent) => void = () => undefined;
  const controller = new LauncherController({ startNews: (send) => (sendNews = send) });
  const { container } = render(<App controller={controller} />);
  runFrame();
  return { controller, root: container.firstElementChild as HTMLElement, sendNews: (event: NewsEvent) => sendNews(event) };
}

function toDownload(controller: LauncherController) {
  act(() => {
    controller.send({ type: 'LAUNCHER_OK' });
    controller.send({ type: 'GAME_NEEDS_UPDATE', update, localVersion: null });
    controller.send({ type: 'PROCESS_NOT_RUNNING' });
  });
  runFrame();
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

  it('renders the news once per news state, not on each progress frame or status change', async () => {
    const { controller, sendNews } = mount();
    toDownload(controller);
    act(() => sendNews({ type: 'FETCH_SUCCESS', content: '# Temporada\n\nServidor **aberto**.' }));
    runFrame();
    expect(await screen.findByRole('heading', { name: 'Temporada' })).toBeInTheDocument();
    vi.mocked(renderMarkdown).mockClear();
    for (let frame = 1; frame <= 30; frame += 1) {
      act(() => controller.send({ type: 'DOWNLOAD_PROGRESS', progress: { downloaded: frame, total: 30, percent: (frame / 30) * 100 } }));
      runFrame();
    }
    act(() => controller.send({ type: 'UPDATE_COMPLETE', version: '1.1.0' }));
    runFrame();
    expect(screen.getByText('Pronto para jogar')).toBeInTheDocument();
    expect(renderMarkdown).not.toHaveBeenCalled();
  });

  it('shows speed and time left while the download moves and hides them after 5 s without progress', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    try {
      const { controller } = mount();
      toDownload(controller);
      const MiB = 1048576;
      // 1 MiB every 100 ms for two seconds: 10 MiB/s, 80 MiB of 100 MiB left.
      for (let step = 0; step <= 20; step += 1) {
        act(() => controller.send({ type: 'DOWNLOAD_PROGRESS', progress: { downloaded: step * MiB, total: 100 * MiB, percent: step } }));
        runFrame();
        if (step < 20) act(() => vi.advanceTimersByTime(100));
      }
      expect(screen.getByText('10.0 MB/s · 8 s restantes')).toHaveClass('action-bar__prog-rate');
      act(() => vi.advanceTimersByTime(4_999));
      expect(document.querySelector('.action-bar__prog-rate')).not.toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(document.querySelector('.action-bar__prog-rate')).toBeNull();
      // The figures stay; only the speed line goes.
      expect(document.querySelector('.action-bar__prog-pct')?.textContent).toBe('20%');
      // The line comes back once the bytes flow again for a while.
      for (let step = 21; step <= 32; step += 1) {
        act(() => controller.send({ type: 'DOWNLOAD_PROGRESS', progress: { downloaded: step * MiB, total: 100 * MiB, percent: step } }));
        runFrame();
        act(() => vi.advanceTimersByTime(100));
      }
      expect(document.querySelector('.action-bar__prog-rate')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
