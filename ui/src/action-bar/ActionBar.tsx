// The bottom band: status line, version, progress or error block, and the one main
// button. Drawn from the launcher state alone; it keeps no state of its own.
import type { DownloadProgress, LauncherState } from '../launcher/types';
import { mainButton, roundPercent, shownLogEntries, shownVersion, statusText, statusTone } from './derive';
import { formatSize } from './formatSize';

export interface ActionBarProps {
  state: LauncherState;
  onPlay: () => void;
  onRepair: () => void;
}

function isPresent(value: number | null | undefined): value is number {
  return value !== null && value !== undefined;
}

function ProgressStats({ progress }: { progress: DownloadProgress | null }) {
  // Present but empty before the first notice, so the head shows the label alone.
  if (!progress) return <div className="action-bar__prog-stats" />;
  return (
    <div className="action-bar__prog-stats">
      <span>{formatSize(progress.downloaded)}</span>
      {isPresent(progress.total) && (
        // The no-break space keeps "downloaded / total" from breaking at the join.
        <span className="action-bar__prog-total">{`\u00a0/ ${formatSize(progress.total)}`}</span>
      )}
      {isPresent(progress.percent) && (
        <span className="action-bar__prog-pct">{`${roundPercent(progress.percent)}%`}</span>
      )}
    </div>
  );
}

function GameProgress({ progress }: { progress: DownloadProgress | null }) {
  const percent = progress && isPresent(progress.percent) ? progress.percent : 0;
  return (
    <div className="action-bar__prog-block">
      <div className="action-bar__prog-head">
        <span className="action-bar__prog-label">Baixando atualização</span>
        <ProgressStats progress={progress} />
      </div>
      <div
        className="prog-track"
        role="progressbar"
        aria-label="Baixando atualização"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        {progress ? (
          <div className="prog-fill" style={{ width: `${percent}%` }} />
        ) : (
          <div className="prog-fill prog-fill--sweep" />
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

function ErrorBlock({ error, logs }: { error: string; logs: readonly string[] }) {
  return (
    <div className="action-bar__error-block">
      <p className="action-bar__err-msg">{error}</p>
      {logs.length > 1 && <pre className="action-bar__err-logs">{logs.slice(-shownLogEntries).join('\n')}</pre>}
    </div>
  );
}

function UpperArea({ state }: { state: LauncherState }) {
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
          <GameProgress progress={state.progress} />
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

export function ActionBar({ state, onPlay, onRepair }: ActionBarProps) {
  const tone = statusTone(state);
  const version = shownVersion(state);
  const outdated = state.status === 'READY' && !state.upToDate;
  const button = mainButton(state);
  const onClick = button.action === 'play' ? onPlay : button.action === 'repair' ? onRepair : undefined;

  return (
    <footer className="action-bar">
      <UpperArea state={state} />
      <div className="action-bar__lower">
        <div className="action-bar__info">
          <div className={`action-bar__status action-bar__status--${tone}`}>
            <span className={`dot dot--${tone}`} aria-hidden="true" />
            <span className="action-bar__status-text">{statusText(state)}</span>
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
