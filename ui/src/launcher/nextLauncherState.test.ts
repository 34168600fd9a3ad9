// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { nextLauncherState } from './nextLauncherState';
import type { GameVersionManifest, LauncherEvent, LauncherState, LauncherStatus } from './types';

const update: GameVersionManifest = { version: '1.1.0', download_url: 'https://f/game.zip', hash_sha256: 'ab' };
const progress = { downloaded: 10, total: 100, percent: 10 };
const extraction = { written: 30, total: 120, percent: 25 };

const states: Record<LauncherStatus, LauncherState> = {
  INITIALIZING: { status: 'INITIALIZING' },
  CHECKING_LAUNCHER: { status: 'CHECKING_LAUNCHER' },
  UPDATING_LAUNCHER: { status: 'UPDATING_LAUNCHER' },
  CHECKING_GAME: { status: 'CHECKING_GAME' },
  CHECKING_PROCESS: { status: 'CHECKING_PROCESS', update, localVersion: '1.0.0' },
  PROMPTING_PROCESS_KILL: { status: 'PROMPTING_PROCESS_KILL', update, localVersion: '1.0.0' },
  UPDATING_GAME: { status: 'UPDATING_GAME', update, progress: null },
  READY: { status: 'READY', version: '1.0.0', upToDate: false },
  LAUNCHING_GAME: { status: 'LAUNCHING_GAME', version: '1.0.0' },
  GAME_RUNNING: { status: 'GAME_RUNNING', version: '1.0.0' },
  FATAL_ERROR: { status: 'FATAL_ERROR', error: 'x', logs: ['x'] },
};

const events: LauncherEvent[] = [
  { type: 'ADVANCE' },
  { type: 'LAUNCHER_OK' },
  { type: 'LAUNCHER_HAS_UPDATE' },
  { type: 'GAME_UP_TO_DATE', version: '1.0.0' },
  { type: 'GAME_NEEDS_UPDATE', update, localVersion: null },
  { type: 'PROCESS_RUNNING' },
  { type: 'PROCESS_NOT_RUNNING' },
  { type: 'USER_CONFIRMED_KILL' },
  { type: 'USER_REFUSED_KILL' },
  { type: 'DOWNLOAD_PROGRESS', progress },
  { type: 'EXTRACT_PROGRESS', progress: extraction },
  { type: 'UPDATE_COMPLETE', version: '1.1.0' },
  { type: 'LAUNCH_REQUESTED' },
  { type: 'LAUNCH_CONFIRMED' },
  { type: 'GAME_EXITED' },
  { type: 'REPAIR_REQUESTED' },
];

// Every row of the transition table except FATAL_ERROR, which applies everywhere.
const table: [LauncherStatus, LauncherEvent['type'], LauncherState][] = [
  ['INITIALIZING', 'ADVANCE', { status: 'CHECKING_LAUNCHER' }],
  ['CHECKING_LAUNCHER', 'LAUNCHER_OK', { status: 'CHECKING_GAME' }],
  ['CHECKING_LAUNCHER', 'LAUNCHER_HAS_UPDATE', { status: 'UPDATING_LAUNCHER' }],
  ['CHECKING_GAME', 'GAME_UP_TO_DATE', { status: 'READY', version: '1.0.0', upToDate: true }],
  ['CHECKING_GAME', 'GAME_NEEDS_UPDATE', { status: 'CHECKING_PROCESS', update, localVersion: null }],
  ['CHECKING_PROCESS', 'PROCESS_NOT_RUNNING', { status: 'UPDATING_GAME', update, progress: null }],
  ['CHECKING_PROCESS', 'PROCESS_RUNNING', { status: 'PROMPTING_PROCESS_KILL', update, localVersion: '1.0.0' }],
  ['PROMPTING_PROCESS_KILL', 'USER_CONFIRMED_KILL', { status: 'UPDATING_GAME', update, progress: null }],
  ['PROMPTING_PROCESS_KILL', 'USER_REFUSED_KILL', { status: 'READY', version: '1.0.0', upToDate: false }],
  ['UPDATING_GAME', 'DOWNLOAD_PROGRESS', { status: 'UPDATING_GAME', update, progress }],
  ['UPDATING_GAME', 'EXTRACT_PROGRESS', { status: 'UPDATING_GAME', update, progress: null, extraction }],
  ['UPDATING_GAME', 'UPDATE_COMPLETE', { status: 'READY', version: '1.1.0', upToDate: true }],
  ['READY', 'LAUNCH_REQUESTED', { status: 'LAUNCHING_GAME', version: '1.0.0' }],
  ['LAUNCHING_GAME', 'LAUNCH_CONFIRMED', { status: 'GAME_RUNNING', version: '1.0.0' }],
  ['GAME_RUNNING', 'GAME_EXITED', { status: 'READY', version: '1.0.0', upToDate: true }],
  ['FATAL_ERROR', 'REPAIR_REQUESTED', { status: 'CHECKING_GAME', repair: true }],
];

describe('the launcher transition table', () => {
  it.each(table)('%s + %s moves to the row of the table', (status, type, expected) => {
    const event = events.find((e) => e.type === type);
    expect(event && nextLauncherState(states[status], event)).toEqual(expected);
  });

  // Every other pair, the whole product of statuses and events, leaves the identical
  // state value, so nothing redraws and no flow restarts.
  const ignored = (Object.keys(states) as LauncherStatus[]).flatMap((status) =>
    events
      .filter((event) => !table.some(([s, t]) => s === status && t === event.type))
      .map((event) => [status, event.type, event] as const),
  );
  it.each(ignored)('%s ignores %s and returns the very same state', (status, _type, event) => {
    expect(nextLauncherState(states[status], event)).toBe(states[status]);
  });

  it('refusing to end the client without a local record shows "desconhecida", outdated', () => {
    const prompting: LauncherState = { status: 'PROMPTING_PROCESS_KILL', update, localVersion: null };
    expect(nextLauncherState(prompting, { type: 'USER_REFUSED_KILL' })).toEqual({
      status: 'READY',
      version: 'desconhecida',
      upToDate: false,
    });
  });

  it('a second play request while launching does nothing', () => {
    const launching = nextLauncherState(states.READY, { type: 'LAUNCH_REQUESTED' });
    expect(nextLauncherState(launching, { type: 'LAUNCH_REQUESTED' })).toBe(launching);
  });
});

describe('the fatal error log', () => {
  it.each(Object.keys(states) as LauncherStatus[])('FATAL_ERROR applies in %s', (status) => {
    const next = nextLauncherState(states[status], { type: 'FATAL_ERROR', error: 'boom' });
    const expectedLogs = status === 'FATAL_ERROR' ? ['x', 'boom'] : ['boom'];
    expect(next).toEqual({ status: 'FATAL_ERROR', error: 'boom', logs: expectedLogs });
  });

  it('records the log entry when given, the error otherwise, and shows the latest error', () => {
    let state = nextLauncherState(states.CHECKING_GAME, { type: 'FATAL_ERROR', error: 'shown', log: 'detail' });
    state = nextLauncherState(state, { type: 'FATAL_ERROR', error: 'second' });
    expect(state).toEqual({ status: 'FATAL_ERROR', error: 'second', logs: ['detail', 'second'] });
  });

  it('keeps the last 100 entries and starts a fresh list after a repair', () => {
    let state: LauncherState = states.CHECKING_GAME;
    for (let i = 1; i <= 101; i += 1) state = nextLauncherState(state, { type: 'FATAL_ERROR', error: `e${i}` });
    expect(state.status === 'FATAL_ERROR' && state.logs).toEqual(Array.from({ length: 100 }, (_, i) => `e${i + 2}`));

    state = nextLauncherState(state, { type: 'REPAIR_REQUESTED' });
    state = nextLauncherState(state, { type: 'FATAL_ERROR', error: 'again' });
    expect(state).toEqual({ status: 'FATAL_ERROR', error: 'again', logs: ['again'] });
  });
});
