// Speed and time left of the game download, measured over the last five seconds of
// notices. The measuring is plain functions over samples and an explicit clock, so a
// table of cases (and fake timers) can drive it without a page.
import type { DownloadProgress } from '../launcher/types';
import { formatSize } from './formatSize';

/** The rate is taken over this much of the recent past; as long without progress, nothing is shown. */
export const RATE_WINDOW_MS = 5_000;
/** Below this span of samples a rate is mostly noise (two notices a millisecond apart). */
export const MIN_RATE_SPAN_MS = 1_000;

export interface RateSample {
  at: number;
  downloaded: number;
}

/** Samples oldest first: at most one from before the window, as its anchor, then the window's own. */
export type RateHistory = readonly RateSample[];

/**
 * Adds what a notice said at `at`. A notice that brings no new bytes is no progress
 * and leaves the history alone, so the stall is counted from the last real advance;
 * a count that goes backwards (the download started over) starts a fresh history.
 */
export function recordSample(history: RateHistory, at: number, downloaded: number): RateHistory {
  const last = history.at(-1);
  if (last && downloaded === last.downloaded) return history;
  if (last && downloaded < last.downloaded) return [{ at, downloaded }];
  const next = [...history, { at, downloaded }];
  const windowStart = at - RATE_WINDOW_MS;
  let first = 0;
  while (first + 1 < next.length && next[first + 1].at <= windowStart) first += 1;
  return first > 0 ? next.slice(first) : next;
}

/** Bytes a second over the last five seconds, or null when stalled or not yet measurable. */
export function bytesPerSecond(history: RateHistory, now: number): number | null {
  const last = history.at(-1);
  if (!last || now - last.at >= RATE_WINDOW_MS) return null;
  const windowStart = now - RATE_WINDOW_MS;
  let anchor = history[0];
  for (const sample of history) {
    if (sample.at > windowStart) break;
    anchor = sample;
  }
  const span = now - anchor.at;
  if (span < MIN_RATE_SPAN_MS || last.downloaded <= anchor.downloaded) return null;
  return ((last.downloaded - anchor.downloaded) * 1000) / span;
}

/** "12.4 MB/s": the size style of the figures, per second. */
export function formatSpeed(bytesPerSec: number): string {
  return `${formatSize(Math.round(bytesPerSec))}/s`;
}

function left(amount: number): string {
  return amount === 1 ? 'restante' : 'restantes';
}

/**
 * "45 s restantes", "1 min restante", "2 h 5 min restantes": whole seconds under a
 * minute, whole minutes under an hour, hours and minutes beyond. Always rounded up,
 * so the text never promises less time than the rate gives.
 */
export function formatTimeLeft(seconds: number): string {
  const wholeSeconds = Math.max(1, Math.ceil(seconds));
  if (wholeSeconds < 60) return `${wholeSeconds} s ${left(wholeSeconds)}`;
  const minutes = Math.ceil(wholeSeconds / 60);
  if (minutes < 60) return `${minutes} min ${left(minutes)}`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h ${left(hours)}` : `${hours} h ${rest} min restantes`;
}

/**
 * The bytes that came over the network: a rebuilt download copies most of the archive from
 * the previous one, and that copying says nothing about the line.
 */
export function networkCount(progress: DownloadProgress): number {
  return progress.received ?? progress.downloaded;
}

/** The bytes still to come over the network, or null when the total is unknown. */
function networkRemaining(progress: DownloadProgress): number | null {
  if (progress.received != null && progress.receive_total != null) return progress.receive_total - progress.received;
  if (progress.total === null || progress.total === undefined) return null;
  return progress.total - progress.downloaded;
}

/**
 * The line shown beside the download's label: "12.4 MB/s · 1 min restante", the speed
 * alone when the total is unknown (or already reached), nothing when stalled.
 */
export function transferText(progress: DownloadProgress, history: RateHistory, now: number): string | null {
  const rate = bytesPerSecond(history, now);
  if (rate === null) return null;
  const speed = formatSpeed(rate);
  const remaining = networkRemaining(progress);
  if (remaining === null) return speed;
  return remaining > 0 ? `${speed} · ${formatTimeLeft(remaining / rate)}` : speed;
}

/**
 * Follows the download as the page draws it: fed the latest notice at each drawing
 * (null outside the download, which forgets the history), it answers the line to show
 * and when that line will go stale without another notice.
 */
export class TransferMeter {
  private history: RateHistory = [];
  private seen: DownloadProgress | null = null;

  constructor(private readonly clock: () => number = () => Date.now()) {}

  read(progress: DownloadProgress | null): string | null {
    const now = this.clock();
    if (progress === null) {
      this.history = [];
      this.seen = null;
      return null;
    }
    if (progress !== this.seen) {
      this.seen = progress;
      this.history = recordSample(this.history, now, networkCount(progress));
    }
    return transferText(progress, this.history, now);
  }

  /** Milliseconds until a stall hides the line; null when nothing is measured or it is hidden already. */
  msUntilStall(): number | null {
    const last = this.history.at(-1);
    if (!last) return null;
    const remaining = last.at + RATE_WINDOW_MS - this.clock();
    return remaining > 0 ? remaining : null;
  }
}
