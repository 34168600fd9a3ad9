import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadProgress, LauncherState } from '../launcher/types';
import { ActionBar } from './ActionBar';

const update = { version: '1.1.0', download_url: 'u', hash_sha256: 'h' };

function draw(state: LauncherState) {
  const onPlay = vi.fn();
  const onRepair = vi.fn();
  const { container, unmount } = render(<ActionBar state={state} onPlay={onPlay} onRepair={onRepair} />);
  const bar = container.querySelector('footer.action-bar') as HTMLElement;
  return { bar, onPlay, onRepair, unmount };
}

interface Row {
  state: LauncherState;
  text: string;
  tone: string;
  label: string;
  variant: string;
  enabled: boolean;
  spinner: boolean;
  upper: boolean;
}

const loading = { tone: 'loading', label: 'AGUARDE', variant: 'play', enabled: false, spinner: true };

const rows: Row[] = [
  { state: { status: 'INITIALIZING' }, text: 'Iniciando...', ...loading, upper: false },
  { state: { status: 'CHECKING_LAUNCHER' }, text: 'Verificando launcher...', ...loading, upper: false },
  { state: { status: 'UPDATING_LAUNCHER' }, text: 'Atualizando launcher...', ...loading, upper: true },
  { state: { status: 'CHECKING_GAME' }, text: 'Verificando versão do jogo...', ...loading, upper: false },
  {
    state: { status: 'CHECKING_PROCESS', update, localVersion: '1.0.0' },
    text: 'Verificando processos...',
    ...loading,
    upper: false,
  },
  {
    state: { status: 'PROMPTING_PROCESS_KILL', update, localVersion: '1.0.0' },
    text: 'Aguardando confirmação...',
    ...loading,
    upper: false,
  },
  { state: { status: 'UPDATING_GAME', update, progress: null }, text: 'Atualizando jogo...', ...loading, upper: true },
  {
    state: { status: 'READY', version: '1.0.0', upToDate: true },
    text: 'Pronto para jogar',
    tone: 'ok',
    label: 'JOGAR',
    variant: 'play',
    enabled: true,
    spinner: false,
    upper: false,
  },
  {
    state: { status: 'READY', version: 'desconhecida', upToDate: false },
    text: 'Versão desatualizada',
    tone: 'warn',
    label: 'JOGAR',
    variant: 'play',
    enabled: true,
    spinner: false,
    upper: false,
  },
  { state: { status: 'LAUNCHING_GAME', version: '1.0.0' }, text: 'Iniciando o jogo...', ...loading, upper: false },
  {
    state: { status: 'GAME_RUNNING', version: '1.0.0' },
    text: 'Jogo em execução',
    tone: 'ok',
    label: 'JOGANDO',
    variant: 'running',
    enabled: false,
    spinner: false,
    upper: false,
  },
  {
    state: { status: 'FATAL_ERROR', error: 'Falha X', logs: ['Falha X'] },
    text: 'Erro crítico',
    tone: 'error',
    label: 'REPARAR',
    variant: 'repair',
    enabled: true,
    spinner: false,
    upper: true,
  },
];

describe('the action bar rows', () => {
  it.each(rows.map((row) => [`${row.state.status} ${row.text}`, row] as const))('%s', (_name, row) => {
    const { bar } = draw(row.state);
    const statusRow = bar.querySelector('.action-bar__status') as HTMLElement;
    expect(statusRow.className).toBe(`action-bar__status action-bar__status--${row.tone}`);
    expect(statusRow.querySelector('.dot')?.className).toBe(`dot dot--${row.tone}`);
    expect(statusRow.querySelector('.dot')?.getAttribute('aria-hidden')).toBe('true');
    expect(statusRow.querySelector('.action-bar__status-text')?.textContent).toBe(row.text);
    expect(row.text).not.toContain('…');

    const button = screen.getByRole('button', { name: row.label });
    expect(button.className).toBe(`btn btn--${row.variant}`);
    if (row.enabled) expect(button).toBeEnabled();
    else expect(button).toBeDisabled();
    expect(button.querySelector('.btn__spinner') !== null).toBe(row.spinner);
    expect(button.getAttribute('title')).toBe(row.state.status === 'GAME_RUNNING' ? 'Feche o jogo para jogar novamente' : null);

    expect(bar.querySelector('.action-bar__upper') !== null).toBe(row.upper);
    const version = 'version' in row.state ? row.state.version : null;
    expect(bar.querySelector('.action-bar__ver-val')?.textContent ?? null).toBe(version);
  });

  it('marks an outdated READY with the warn version row and the badge', () => {
    const { bar } = draw({ status: 'READY', version: 'desconhecida', upToDate: false });
    const row = bar.querySelector('.action-bar__ver') as HTMLElement;
    expect(row.className).toBe('action-bar__ver action-bar__ver--warn');
    expect(row.querySelector('.action-bar__ver-lbl')?.textContent).toBe('v');
    expect(row.querySelector('.action-bar__ver-badge')?.textContent).toBe('desatualizado');
  });

  it('shows no version row for an empty version and no badge when up to date', () => {
    expect(draw({ status: 'READY', version: '', upToDate: false }).bar.querySelector('.action-bar__ver')).toBeNull();
    const upToDate = draw({ status: 'READY', version: '1.0.0', upToDate: true }).bar;
    expect(upToDate.querySelector('.action-bar__ver')?.className).toBe('action-bar__ver');
    expect(upToDate.querySelector('.action-bar__ver-badge')).toBeNull();
  });

  it('calls onPlay in READY and onRepair in FATAL_ERROR, nothing elsewhere', () => {
    const ready = draw({ status: 'READY', version: '1', upToDate: false });
    fireEvent.click(screen.getByRole('button', { name: 'JOGAR' }));
    expect(ready.onPlay).toHaveBeenCalledTimes(1);
    expect(ready.onRepair).not.toHaveBeenCalled();
    ready.unmount();

    const failed = draw({ status: 'FATAL_ERROR', error: 'e', logs: ['e'] });
    fireEvent.click(screen.getByRole('button', { name: 'REPARAR' }));
    expect(failed.onRepair).toHaveBeenCalledTimes(1);
    failed.unmount();

    const running = draw({ status: 'GAME_RUNNING', version: '1' });
    fireEvent.click(screen.getByRole('button', { name: 'JOGANDO' }));
    expect(running.onPlay).not.toHaveBeenCalled();
    expect(running.onRepair).not.toHaveBeenCalled();
  });
});

describe('the download progress block', () => {
  function drawProgress(progress: DownloadProgress | null) {
    const { bar } = draw({ status: 'UPDATING_GAME', update, progress });
    return {
      bar,
      stats: bar.querySelector('.action-bar__prog-stats') as HTMLElement,
      track: screen.getByRole('progressbar'),
      fill: bar.querySelector('.prog-track > div') as HTMLElement,
    };
  }

  it('before any notice shows the label alone, a sweeping fill and value 0', () => {
    const { bar, stats, track, fill } = drawProgress(null);
    expect(bar.querySelector('.action-bar__prog-label')?.textContent).toBe('Baixando atualização');
    expect(stats.childElementCount).toBe(0);
    expect(track.getAttribute('aria-valuenow')).toBe('0');
    expect(track.getAttribute('aria-valuemin')).toBe('0');
    expect(track.getAttribute('aria-valuemax')).toBe('100');
    expect(fill.className).toBe('prog-fill prog-fill--sweep');
  });

  it('joins the total with a no-break space and rounds the percent, while the fill keeps it exact', () => {
    const { stats, track, fill } = drawProgress({ downloaded: 1536, total: 1048576, percent: 99.5 });
    expect(stats.textContent).toBe('1.5 KB\u00a0/ 1.0 MB100%');
    expect(stats.querySelector('.action-bar__prog-total')?.textContent).toBe('\u00a0/ 1.0 MB');
    expect(stats.querySelector('.action-bar__prog-pct')?.textContent).toBe('100%');
    expect(stats.firstElementChild?.className).toBe('');
    expect(track.getAttribute('aria-valuenow')).toBe('99.5');
    expect(fill.className).toBe('prog-fill');
    expect(fill.style.width).toBe('99.5%');
  });

  it('shows 0% for 0.4', () => {
    expect(drawProgress({ downloaded: 1, total: 250, percent: 0.4 }).stats.querySelector('.action-bar__prog-pct')?.textContent).toBe('0%');
  });

  it('without total and percent shows the size alone and an empty fill, not a sweep', () => {
    const { stats, fill } = drawProgress({ downloaded: 0, total: null, percent: null });
    expect(stats.textContent).toBe('0.0 KB');
    expect(fill.className).toBe('prog-fill');
    expect(fill.style.width).toBe('0%');
  });

  it('the launcher update shows its own label, note and sweep', () => {
    const { bar } = draw({ status: 'UPDATING_LAUNCHER' });
    expect(bar.querySelector('.action-bar__prog-label')?.textContent).toBe('Atualizando launcher');
    expect(bar.querySelector('.action-bar__prog-note')?.textContent).toBe('O aplicativo será reiniciado em breve');
    expect(bar.querySelector('.prog-track > div')?.className).toBe('prog-fill prog-fill--sweep');
    expect(screen.queryByRole('progressbar')).toBeNull();
  });
});

describe('the error block', () => {
  const logs = (n: number) => Array.from({ length: n }, (_, i) => `linha ${i + 1}`);

  it.each([
    [1, null],
    [2, 'linha 1\nlinha 2'],
    [8, 'linha 3\nlinha 4\nlinha 5\nlinha 6\nlinha 7\nlinha 8'],
  ])('with %d log entries shows the message and %s', (count, shown) => {
    const { bar } = draw({ status: 'FATAL_ERROR', error: 'Falha ao iniciar o jogo: x', logs: logs(count) });
    expect(bar.querySelector('p.action-bar__err-msg')?.textContent).toBe('Falha ao iniciar o jogo: x');
    expect(bar.querySelector('pre.action-bar__err-logs')?.textContent ?? null).toBe(shown);
  });
});

describe('the unpacking phase', () => {
  it('has its own label, figures and bar, in place of the finished download', () => {
    const { bar } = draw({
      status: 'UPDATING_GAME',
      update,
      progress: { downloaded: 1048576, total: 1048576, percent: 100 },
      extraction: { written: 1536, total: 3145728, percent: 12.5 },
    });
    expect(bar.querySelector('.action-bar__prog-label')?.textContent).toBe('Instalando atualização');
    expect(bar.querySelector('.action-bar__prog-stats')?.textContent).toBe('1.5 KB\u00a0/ 3.0 MB13%');
    const track = screen.getByRole('progressbar', { name: 'Instalando atualização' });
    expect(track.getAttribute('aria-valuenow')).toBe('12.5');
    expect((bar.querySelector('.prog-track > .prog-fill') as HTMLElement).style.width).toBe('12.5%');
    // The spinner and the button row stay as during the download.
    expect(screen.getByRole('button', { name: 'AGUARDE' })).toBeDisabled();
    expect(bar.querySelector('.btn__spinner')).not.toBeNull();
    expect(screen.getByText('Atualizando jogo...')).toBeInTheDocument();
  });

  it('shows the speed line only while downloading', () => {
    const downloading: LauncherState = { status: 'UPDATING_GAME', update, progress: { downloaded: 5, total: 10, percent: 50 } };
    const props = { onPlay: () => undefined, onRepair: () => undefined, transfer: '12.4 MB/s · 1 min restante' };
    const { rerender } = render(<ActionBar state={downloading} {...props} />);
    expect(screen.getByText('12.4 MB/s · 1 min restante')).toHaveClass('action-bar__prog-rate');
    rerender(<ActionBar state={{ ...downloading, extraction: { written: 0, total: 10, percent: 0 } }} {...props} />);
    expect(screen.queryByText('12.4 MB/s · 1 min restante')).toBeNull();
  });
});

describe('the progress fill', () => {
  // The fill's width change is eased; a fill that took over the sweep's element (full
  // width) or the download's (100 %) would ease down from there and flash.
  it('is a new element at the first notice and again when the unpacking starts', () => {
    const waiting: LauncherState = { status: 'UPDATING_GAME', update, progress: null };
    const props = { onPlay: () => undefined, onRepair: () => undefined };
    const { container, rerender } = render(<ActionBar state={waiting} {...props} />);
    const fill = () => container.querySelector('.prog-track > div') as HTMLElement;
    const sweep = fill();
    const progress = { downloaded: 100, total: 1000, percent: 10 };
    rerender(<ActionBar state={{ ...waiting, progress }} {...props} />);
    const download = fill();
    expect(sweep.isConnected).toBe(false);
    expect(download.className).toBe('prog-fill');
    rerender(<ActionBar state={{ ...waiting, progress: { ...progress, downloaded: 200, percent: 20 } }} {...props} />);
    expect(fill()).toBe(download);
    rerender(<ActionBar state={{ ...waiting, progress, extraction: { written: 0, total: 9, percent: 0 } }} {...props} />);
    expect(download.isConnected).toBe(false);
    expect(fill().style.width).toBe('0%');
  });
});

describe('keyboard and screen readers', () => {
  it('announces the status line politely', () => {
    draw({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(screen.getByText('Pronto para jogar')).toHaveAttribute('role', 'status');
  });

  it.each(['{Enter}', ' '])('the main button is reached with Tab and used with %s', async (key) => {
    const user = userEvent.setup();
    const { onPlay } = draw({ status: 'READY', version: '1.0.0', upToDate: true });
    await user.tab();
    expect(screen.getByRole('button', { name: 'JOGAR' })).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(onPlay).not.toHaveBeenCalled();
    await user.keyboard(key);
    expect(onPlay).toHaveBeenCalledTimes(1);
  });
});

describe('copying the error details', () => {
  const logs = Array.from({ length: 8 }, (_, i) => `linha ${i + 1}`);
  const failed: LauncherState = { status: 'FATAL_ERROR', error: 'Falha na atualização do jogo: x', logs };
  const whole = `Falha na atualização do jogo: x\n\n${logs.join('\n')}`;

  afterEach(() => {
    vi.unstubAllGlobals();
    window.getSelection()?.removeAllRanges();
  });

  function stubClipboard(clipboard: unknown) {
    vi.stubGlobal('navigator', Object.create(navigator, { clipboard: { value: clipboard } }) as Navigator);
  }

  it('copies the message and the whole log, not only the lines shown', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard({ writeText });
    draw(failed);
    fireEvent.click(screen.getByRole('button', { name: 'Copiar detalhes' }));
    expect(await screen.findByText('Detalhes copiados')).toHaveAttribute('role', 'status');
    expect(writeText).toHaveBeenCalledWith(whole);
  });

  it.each<[string, unknown]>([
    ['refused', { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) }],
    ['missing', undefined],
  ])('a %s clipboard selects the details for a copy by hand', async (_case, clipboard) => {
    stubClipboard(clipboard);
    const { bar } = draw(failed);
    fireEvent.click(screen.getByRole('button', { name: 'Copiar detalhes' }));
    await screen.findByText('Não foi possível copiar: selecione o texto e use Ctrl+C');
    const selected = window.getSelection()?.toString() ?? '';
    expect(selected).toContain('Falha na atualização do jogo: x');
    expect(selected).toContain('linha 8');
    expect(selected).not.toContain('Copiar detalhes');
    expect(bar.querySelector('.action-bar__err-msg')).not.toBeNull();
  });

  it('drops the outcome note once a newer error is shown', async () => {
    stubClipboard({ writeText: () => Promise.resolve() });
    const props = { onPlay: () => undefined, onRepair: () => undefined };
    const { rerender } = render(<ActionBar state={failed} {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copiar detalhes' }));
    await screen.findByText('Detalhes copiados');
    rerender(<ActionBar state={{ ...failed, error: 'outra', logs: [...logs, 'outra'] }} {...props} />);
    expect(screen.queryByText('Detalhes copiados')).toBeNull();
  });
});
