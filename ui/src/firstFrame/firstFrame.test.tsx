import { act } from '@testing-library/react';
import { hydrateRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherPage } from '../app/App';
import { LauncherController } from '../launcher/LauncherController';
import { FakeHost } from '../testing/fakeHost';
import { installFakeFetch } from '../testing/fakeFetch';
import { criticalCss } from './criticalCss';
import { renderFirstFrame } from './render';

describe('the first frame in index.html', () => {
  beforeEach(() => {
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(callback, 0));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
    installFakeFetch();
    // The launcher's own check answers at once: the machine has moved on before React takes over.
    new FakeHost().on('plugin:updater|check', () => null).on('read_local_version', () => new Promise(() => undefined)).install();
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__lunvar;
    document.body.innerHTML = '';
  });

  it('is INITIALIZING with the news skeleton, and the script takes it over without drawing it again', async () => {
    const { head, markup } = renderFirstFrame();
    expect(head).toMatch(/^<link rel="preload" as="image"/);
    const container = document.createElement('div');
    container.innerHTML = markup;
    document.body.append(container);
    expect(container.querySelector('.action-bar__status-text')?.textContent).toBe('Iniciando...');
    expect(container.querySelectorAll('.skeleton > div')).toHaveLength(13);
    expect(container.querySelector('.launch-band')).toBeNull();
    const drawn = [...container.querySelectorAll('*')];

    const controller = new LauncherController();
    controller.start();
    await act(async () => undefined);
    expect(controller.state.status).toBe('CHECKING_GAME');
    const recoverable = vi.fn();
    let root: Root | undefined;
    await act(async () => {
      root = hydrateRoot(container, <LauncherPage controller={controller} fromDocument />, { onRecoverableError: recoverable });
    });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(recoverable).not.toHaveBeenCalled();
    expect(container.querySelector('.action-bar__status-text')?.textContent).toBe('Verificando versão do jogo...');
    // Every element of the frame is still the one the document drew.
    expect(drawn.filter((element) => !element.isConnected)).toEqual([]);
    // React's scheduler must have nothing left once the test's window is torn down.
    controller.dispose();
    act(() => root?.unmount());
  });
});

describe('the first frame’s inline rules', () => {
  const html = '<html><body><div id="root"><div class="a"><button class="b" disabled></button></div></div></body></html>';

  it.each([
    ['a rule for an element of the frame', '.a{color:red}', '.a{color:red}'],
    ['a rule for an element the frame lacks', '.z{color:red}', ''],
    ['one of a list of selectors matching', '.z,.a{color:red}', '.z,.a{color:red}'],
    ['a part of an element of the frame', '.a:before{content:""}', '.a:before{content:""}'],
    ['a scrollbar part', '.a::-webkit-scrollbar{width:3px}', '.a::-webkit-scrollbar{width:3px}'],
    ['a hovered element of the frame', '.a:hover{color:red}', '.a:hover{color:red}'],
    ['a state the frame is not in', '.b:enabled{color:red}', ''],
    ['a state the frame is in', '.b:disabled{color:red}', '.b:disabled{color:red}'],
    ['a media query around needed and unneeded rules', '@media (width>1px){.a{color:red}.z{color:red}}', '@media (width>1px){.a{color:red}}'],
    ['a media query with nothing needed', '@media (width>1px){.z{color:red}}', ''],
    ['the animations the kept rules use, and no other', '.a{animation:2s spin infinite}@keyframes spin{to{rotate:1turn}}@keyframes sweep{to{opacity:0}}', '.a{animation:2s spin infinite}@keyframes spin{to{rotate:1turn}}'],
  ])('%s', (_case, css, kept) => {
    expect(criticalCss(css, html)).toBe(kept);
  });
});
