// Values of the launcher state machine: the state, its events and the records they carry.

/** The published game record, game_version.json. The page validates none of its fields. */
export interface GameVersionManifest {
  version: string;
  download_url: string;
  hash_sha256: string;
}

/** The local version record as the host reads it from version.json. */
export interface LocalVersionInfo {
  version: string;
  hash_sha256: string;
}

/**
 * Payload of "game-download-progress". A download rebuilt from the previous archive also
 * carries `received` (bytes that came over the network so far) and `receive_total` (all it
 * will fetch); `downloaded` then counts the copied bytes too, so the bar fills over the
 * whole archive while the speed and time left follow the network.
 */
export interface DownloadProgress {
  downloaded: number;
  total?: number | null;
  percent?: number | null;
  received?: number | null;
  receive_total?: number | null;
}

/**
 * Payload of "game-extract-progress": bytes of entry data written so far, the sum of
 * the entries' uncompressed sizes, and the percent written as the download's is.
 */
export interface ExtractProgress {
  written: number;
  total?: number | null;
  percent?: number | null;
}

export type LauncherState =
  | { status: 'INITIALIZING' }
  | { status: 'CHECKING_LAUNCHER' }
  | { status: 'UPDATING_LAUNCHER' }
  /**
   * `repair`: entered by the user's repair action. Such a check installs the published
   * archive again even when the versions agree, since the installed files, not the record,
   * are what failed.
   */
  | { status: 'CHECKING_GAME'; repair?: true }
  | { status: 'CHECKING_PROCESS'; update: GameVersionManifest; localVersion: string | null }
  | { status: 'PROMPTING_PROCESS_KILL'; update: GameVersionManifest; localVersion: string | null }
  | {
      status: 'UPDATING_GAME';
      update: GameVersionManifest;
      progress: DownloadProgress | null;
      /** The last unpacking notice; absent while the archive is still downloading. */
      extraction?: ExtractProgress;
    }
  | { status: 'READY'; version: string; upToDate: boolean }
  | { status: 'LAUNCHING_GAME'; version: string }
  | { status: 'GAME_RUNNING'; version: string }
  | { status: 'FATAL_ERROR'; error: string; logs: readonly string[] };

export type LauncherStatus = LauncherState['status'];

export type LauncherEvent =
  | { type: 'ADVANCE' }
  | { type: 'LAUNCHER_OK' }
  | { type: 'LAUNCHER_HAS_UPDATE' }
  | { type: 'GAME_UP_TO_DATE'; version: string }
  | { type: 'GAME_NEEDS_UPDATE'; update: GameVersionManifest; localVersion: string | null }
  | { type: 'PROCESS_RUNNING' }
  | { type: 'PROCESS_NOT_RUNNING' }
  | { type: 'USER_CONFIRMED_KILL' }
  | { type: 'USER_REFUSED_KILL' }
  | { type: 'DOWNLOAD_PROGRESS'; progress: DownloadProgress }
  | { type: 'EXTRACT_PROGRESS'; progress: ExtractProgress }
  | { type: 'UPDATE_COMPLETE'; version: string }
  | { type: 'LAUNCH_REQUESTED' }
  | { type: 'LAUNCH_CONFIRMED' }
  | { type: 'GAME_EXITED' }
  | { type: 'REPAIR_REQUESTED' }
  | { type: 'FATAL_ERROR'; error: string; log?: string };

export const initialLauncherState: LauncherState = { status: 'INITIALIZING' };
