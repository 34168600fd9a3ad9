// What the action bar shows, derived from the launcher state alone.
import type { LauncherState } from '../launcher/types';

export type StatusTone = 'ok' | 'warn' | 'error' | 'loading';

export function statusTone(state: LauncherState): StatusTone {
  switch (state.status) {
    case 'FATAL_ERROR':
      return 'error';
    case 'READY':
      return state.upToDate ? 'ok' : 'warn';
    case 'GAME_RUNNING':
      return 'ok';
    default:
      return 'loading';
  }
}

// The dots are three full stops on purpose, never the ellipsis character.
export function statusText(state: LauncherState): string {
  switch (state.status) {
    case 'INITIALIZING':
      return 'Iniciando...';
    case 'CHECKING_LAUNCHER':
      return 'Verificando launcher...';
    case 'UPDATING_LAUNCHER':
      return 'Atualizando launcher...';
    case 'CHECKING_GAME':
      return 'Verificando versão do jogo...';
    case 'CHECKING_PROCESS':
      return 'Verificando processos...';
    case 'PROMPTING_PROCESS_KILL':
      return 'Aguardando confirmação...';
    case 'UPDATING_GAME':
      return 'Atualizando jogo...';
    case 'READY':
      return state.upToDate ? 'Pronto para jogar' : 'Versão desatualizada';
    case 'LAUNCHING_GAME':
      return 'Iniciando o jogo...';
    case 'GAME_RUNNING':
      return 'Jogo em execução';
    case 'FATAL_ERROR':
      return 'Erro crítico';
    default: {
      const unreachable: never = state;
      return unreachable;
    }
  }
}

/** The version the bar shows, or null where the status carries none. */
export function shownVersion(state: LauncherState): string | null {
  switch (state.status) {
    case 'READY':
    case 'LAUNCHING_GAME':
    case 'GAME_RUNNING':
      return state.version;
    default:
      return null;
  }
}

export type ButtonVariant = 'play' | 'repair' | 'running';

export interface MainButton {
  label: string;
  variant: ButtonVariant;
  action: 'play' | 'repair' | null;
  spinner: boolean;
  tooltip: string | null;
}

export function mainButton(state: LauncherState): MainButton {
  switch (state.status) {
    case 'READY':
      // An outdated game can still be started.
      return { label: 'JOGAR', variant: 'play', action: 'play', spinner: false, tooltip: null };
    case 'FATAL_ERROR':
      return { label: 'REPARAR', variant: 'repair', action: 'repair', spinner: false, tooltip: null };
    case 'GAME_RUNNING':
      return {
        label: 'JOGANDO',
        variant: 'running',
        action: null,
        spinner: false,
        tooltip: 'Feche o jogo para jogar novamente',
      };
    default:
      return { label: 'AGUARDE', variant: 'play', action: null, spinner: true, tooltip: null };
  }
}

/** The error log lines shown under the message: the last six, only when there are several. */
export const shownLogEntries = 6;

/**
 * What "Copiar detalhes" puts on the clipboard: the message, then every entry of the
 * log (not only the six shown), one a line.
 */
export function errorDetails(error: string, logs: readonly string[]): string {
  return logs.length > 0 ? `${error}\n\n${logs.join('\n')}` : error;
}

/** Percent to the nearest whole number, exact halves upward. */
export function roundPercent(percent: number): number {
  return Math.floor(percent + 0.5);
}
