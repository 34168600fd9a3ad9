// The bottom band: status line, version, progress or error block, and the one main
// button. Drawn from the launcher state and the page's measured download speed; the
// only thing it remembers is whether the last copy of an error's details worked.
import { useRef, useState } from 'react';
import type { DownloadProgress, ExtractProgress, LauncherState } from '../launcher/types';
import { errorDetails, mainButton, roundPercent, shownLogEntries, shownVersion, statusText, statusTone } from './derive';
import { formatSize } from './formatSize';

export interface ActionBarProps {
  state: LauncherState;
  onPlay: () => void;
  onRepair: () => void;
  /** Speed and time left of the download, measured by the page over time; null hides it. */
  transfer?: string | null;
}

function isPresent(value: number | null | undefined): value is number {
  return value !== null && value !== undefined;
}

/** The figures of either phase: bytes done, the whole, the percent. */
interface Figures {
  done: number;
  total?: number | null;
  percent?: number | null;
}

function ProgressStats({ figures }: { figures: Figures | null }) {
  // Present but empty before the first notice, so the head shows the label alone.
  if (!figures) return <div className="action-bar__prog-stats" />;
  return (
    <div className="action-bar__prog-stats">
      <span>{formatSize(figures.done)}</span>
      {isPresent(figures.total) && (
        // The no-break space keeps "downloaded / total" from breaking at the join.
        <span className="action-bar__prog-total">{`\u00a0/ ${formatSize(figures.total)}`}</span>
      )}
      {isPresent(figures.percent) && (
        <span className="action-bar__prog-pct">{`${roundPercent(figures.percent)}%`}</span>
      )}
    </div>
  );
}

interface GameProgressProps {
  progress: DownloadProgress | null;
  extraction: ExtractProgress | undefined;
  transfer: string | null;
}

/**
 * The game update's block: the download, then the unpacking as a phase of its own
 * with its own label and a bar that starts again from zero.
 */
function GameProgress({ progress, extraction, transfer }: GameProgressProps) {
  const installing = extraction !== undefined;
  const figures: Figures | null = installing
    ? { done: extraction.written, total: extraction.total, percent: extraction.percent }
    : progress && { done: progress.downloaded, total: progress.total, percent: progress.percent };
  const label = installing ? 'Instalando atualização' : 'Baixando atualização';
  const percent = figures && isPresent(figures.percent) ? figures.percent : 0;
  return (
    <div className="action-bar__prog-block">
      <div className="action-bar__prog-head">
        <span className="action-bar__prog-label">{label}</span>
        {!installing && transfer !== null && <span className="action-bar__prog-rate">{transfer}</span>}
        <ProgressStats figures={figures} />
      </div>
      <div
        className="prog-track"
        role="progressbar"
        aria-label={label}
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        {/* The sweep and each phase's fill are distinct elements: a fill is born at its
            width, so its eased width change never starts from the sweep's full width
            or from the download's 100 %. */}
        {figures ? (
          <div key={installing ? 'install' : 'download'} className="prog-fill" style={{ width: `${percent}%` }} />
        ) : (
          <div key="sweep" className="prog-fill prog-fill--sweep" />
        )}
      </div>
    </div>
  );
}

function LauncherProgress() {
  return (
    <div className="action-bar__prog-block">
      <div className="action-bar__prog-head">
        <span className="action-bar__prog-label">Atualizando launcher</span>
        <span className="action-bar__prog-note">O aplicativo será reiniciado em breve</span>
      </div>
      <div className="prog-track">
        <div className="prog-fill prog-fill--sweep" />
      </div>
    </div>
  );
}

/** Puts the clipboard write behind one promise: a missing clipboard is a refusal too. */
async function copyToClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

/** Selects the message and the log lines, so a refused copy can still be made by hand. */
function selectDetails(block: HTMLElement | null): void {
  const first = block?.firstElementChild;
  const details = block?.querySelector('.action-bar__err-logs') ?? first;
  const selection = window.getSelection();
  if (!first || !details || !selection) return;
  const range = document.createRange();
  range.setStartBefore(first);
  range.setEndAfter(details);
  selection.removeAllRanges();
  selection.addRange(range);
}

function ErrorBlock({ error, logs }: { error: string; logs: readonly string[] }) {
  const block = useRef<HTMLDivElement>(null);
  const details = errorDetails(error, logs);
  // The outcome belongs to the text it was made for: a newer error shows no stale note.
  const [copy, setCopy] = useState<{ details: string; copied: boolean } | null>(null);
  const outcome = copy !== null && copy.details === details ? copy.copied : null;
  const onCopy = () => {
    copyToClipboard(details).then(
      () => setCopy({ details, copied: true }),
      () => {
        selectDetails(block.current);
        setCopy({ details, copied: false });
      },
    );
  };
  return (
    <div className="action-bar__error-block" ref={block}>
      <p className="action-bar__err-msg">{error}</p>
      {logs.length > 1 && <pre className="action-bar__err-logs">{logs.slice(-shownLogEntries).join('\n')}</pre>}
      <div className="action-bar__err-actions">
        <button type="button" className="action-bar__err-copy" onClick={onCopy}>
          Copiar detalhes
        </button>
        <span className="action-bar__err-note" role="status">
          {outcome === null ? '' : outcome ? 'Detalhes copiados' : 'Não foi possível copiar: selecione o texto e use Ctrl+C'}
        </span>
      </div>
    </div>
  );
}

function UpperArea({ state, transfer }: { state: LauncherState; transfer: string | null }) {
  switch (state.status) {
    case 'UPDATING_LAUNCHER':
      return (
        <div className="action-bar__upper">
          <LauncherProgress />
        </div>
      );
    case 'UPDATING_GAME':
      return (
        <div className="action-bar__upper">
          <GameProgress progress={state.progress} extraction={state.extraction} transfer={transfer} />
        </div>
      );
    case 'FATAL_ERROR':
      return (
        <div className="action-bar__upper">
          <ErrorBlock error={state.error} logs={state.logs} />
        </div>
      );
    default:
      return null;
  }
}

export function ActionBar({ state, onPlay, onRepair, transfer = null }: ActionBarProps) {
  const tone = statusTone(state);
  const version = shownVersion(state);
  const outdated = state.status === 'READY' && !state.upToDate;
  const button = mainButton(state);
  const onClick = button.action === 'play' ? onPlay : button.action === 'repair' ? onRepair : undefined;

  return (
    <footer className="action-bar">
      <UpperArea state={state} transfer={transfer} />
      <div className="action-bar__lower">
        <div className="action-bar__info">
          <div className={`action-bar__status action-bar__status--${tone}`}>
            <span className={`dot dot--${tone}`} aria-hidden="true" />
            {/* Announced politely whenever the status changes. */}
            <span className="action-bar__status-text" role="status">
              {statusText(state)}
            </span>
          </div>
          {version !== null && version !== '' && (
            <div className={outdated ? 'action-bar__ver action-bar__ver--warn' : 'action-bar__ver'}>
              <span className="action-bar__ver-lbl">v</span>
              <span className="action-bar__ver-val">{version}</span>
              {outdated && <span className="action-bar__ver-badge">desatualizado</span>}
            </div>
          )}
        </div>
        <button
          type="button"
          className={`btn btn--${button.variant}`}
          disabled={button.action === null}
          onClick={onClick}
          title={button.tooltip ?? undefined}
        >
          {button.spinner && <span className="btn__spinner" aria-hidden="true" />}
          {button.label}
        </button>
      </div>
    </footer>
  );
}
