// Time left until the game server opens, from the machine's clock alone.

/** The server opens at 19:00 in Brasília (UTC−3); the offset keeps time zones out of it. */
export const LAUNCH_INSTANT_MS = Date.parse('2026-06-03T19:00:00-03:00');
/** One minute after opening the band has said what it had to say and goes away. */
export const HIDE_INSTANT_MS = Date.parse('2026-06-03T19:01:00-03:00');
export const TICK_MS = 1000;

export interface LaunchCountdown {
  launched: boolean;
  d: number;
  h: number;
  m: number;
  s: number;
}

/** The countdown at `nowMs`, or null once the hide instant has come. */
export function launchCountdown(nowMs: number): LaunchCountdown | null {
  if (nowMs >= HIDE_INSTANT_MS) return null;
  const remaining = Math.max(LAUNCH_INSTANT_MS - nowMs, 0);
  const total = Math.floor(remaining / 1000);
  return {
    launched: nowMs >= LAUNCH_INSTANT_MS,
    d: Math.floor(total / 86400),
    h: Math.floor((total % 86400) / 3600),
    m: Math.floor((total % 3600) / 60),
    s: total % 60,
  };
}

/** At least two digits; days past 99 keep all of theirs. */
export function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}
