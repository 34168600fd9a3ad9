// The launcher's transition rule: pure, total, and returning the very same state
// value for an event that does not apply, so nothing redraws and no flow restarts.
import type { LauncherEvent, LauncherState } from './types';

/** How many consecutive fatal errors the log keeps. */
export const maxLogEntries = 100;

/** Shown as the version of a READY reached without any installed record. */
export const unknownVersion = 'desconhecida';

export function nextLauncherState(state: LauncherState, event: LauncherEvent): LauncherState {
  // A fatal error applies everywhere, before any other row.
  if (event.type === 'FATAL_ERROR') {
    const previous = state.status === 'FATAL_ERROR' ? state.logs : [];
    const entry = event.log ?? event.error;
    return { status: 'FATAL_ERROR', error: event.error, logs: [...previous, entry].slice(-maxLogEntries) };
  }

  switch (state.status) {
    case 'INITIALIZING':
      return event.type === 'ADVANCE' ? { status: 'CHECKING_LAUNCHER' } : state;
    case 'CHECKING_LAUNCHER':
      if (event.type === 'LAUNCHER_OK') return { status: 'CHECKING_GAME' };
      if (event.type === 'LAUNCHER_HAS_UPDATE') return { status: 'UPDATING_LAUNCHER' };
      return state;
    case 'UPDATING_LAUNCHER':
      return state;
    case 'CHECKING_GAME':
      if (event.type === 'GAME_UP_TO_DATE') return { status: 'READY', version: event.version, upToDate: true };
      if (event.type === 'GAME_NEEDS_UPDATE') {
        return { status: 'CHECKING_PROCESS', update: event.update, localVersion: event.localVersion };
      }
      return state;
    case 'CHECKING_PROCESS':
      if (event.type === 'PROCESS_NOT_RUNNING') return { status: 'UPDATING_GAME', update: state.update, progress: null };
      if (event.type === 'PROCESS_RUNNING') {
        return { status: 'PROMPTING_PROCESS_KILL', update: state.update, localVersion: state.localVersion };
      }
      return state;
    case 'PROMPTING_PROCESS_KILL':
      if (event.type === 'USER_CONFIRMED_KILL') return { status: 'UPDATING_GAME', update: state.update, progress: null };
      if (event.type === 'USER_REFUSED_KILL') {
        return { status: 'READY', version: state.localVersion ?? unknownVersion, upToDate: false };
      }
      return state;
    case 'UPDATING_GAME':
      if (event.type === 'DOWNLOAD_PROGRESS') return { ...state, progress: event.progress };
      if (event.type === 'EXTRACT_PROGRESS') return { ...state, extraction: event.progress };
      if (event.type === 'UPDATE_COMPLETE') return { status: 'READY', version: event.version, upToDate: true };
      return state;
    case 'READY':
      return event.type === 'LAUNCH_REQUESTED' ? { status: 'LAUNCHING_GAME', version: state.version } : state;
    case 'LAUNCHING_GAME':
      return event.type === 'LAUNCH_CONFIRMED' ? { status: 'GAME_RUNNING', version: state.version } : state;
    case 'GAME_RUNNING':
      return event.type === 'GAME_EXITED' ? { status: 'READY', version: state.version, upToDate: true } : state;
    case 'FATAL_ERROR':
      return event.type === 'REPAIR_REQUESTED' ? { status: 'CHECKING_GAME', repair: true } : state;
    default:
      return assertNever(state);
  }
}

function assertNever(value: never): never {
  throw new Error(`unhandled launcher state: ${JSON.stringify(value)}`);
}
