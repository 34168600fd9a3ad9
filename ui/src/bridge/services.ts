// Typed wrappers over the host commands and shell services that the flows use.
import { APP_LOCAL_DATA_DIRECTORY, invoke } from './host';
import type { LocalVersionInfo } from '../launcher/types';

/** An available launcher release as the updater describes it; only `rid` is used here. */
export interface LauncherUpdate {
  rid: number;
  currentVersion?: string;
  version?: string;
}

export const readLocalVersion = () => invoke<LocalVersionInfo | null>('read_local_version');

export const writeLocalVersion = (version: string, hashSha256: string) =>
  invoke<null>('write_local_version', { version, hashSha256 });

export const isProcessRunning = (processName: string) =>
  invoke<boolean>('is_process_running', { processName });

export const killGameProcess = (processName: string) => invoke<null>('kill_game_process', { processName });

export const deleteGameFolder = (path: string) => invoke<null>('delete_game_folder', { path });

export const downloadGameUpdate = (url: string, destPath: string, expectedSha256: string) =>
  invoke<null>('download_game_update', { url, destPath, expectedSha256 });

export const extractZip = (zipPath: string, destPath: string) => invoke<null>('extract_zip', { zipPath, destPath });

export const launchGameProcess = (exePath: string) => invoke<null>('launch_game', { exePath });

export const resolveAppLocalData = () =>
  invoke<string>('plugin:path|resolve_directory', { directory: APP_LOCAL_DATA_DIRECTORY });

export const joinPaths = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });

export interface MessageDialog {
  message: string;
  title: string;
  kind: 'info' | 'warning' | 'error';
  buttons: 'Ok' | 'OkCancel' | 'YesNo' | 'YesNoCancel';
}

/** Shows a modal message dialog; resolves with the chosen button's name ("Yes", "No", "Cancel", ...). */
export const showMessageDialog = (dialog: MessageDialog) =>
  invoke<string>('plugin:dialog|message', { ...dialog });

export const checkLauncherUpdate = () => invoke<LauncherUpdate | null>('plugin:updater|check');

/**
 * Downloads, verifies and runs the launcher installer. The host turns a function-valued
 * argument into a channel; the page does not follow the installer's progress.
 */
export const downloadAndInstallLauncher = (rid: number) =>
  invoke<null>('plugin:updater|download_and_install', { rid, onEvent: () => undefined });

export const restartLauncher = () => invoke<null>('plugin:process|restart');
