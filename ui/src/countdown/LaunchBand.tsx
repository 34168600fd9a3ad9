// The thin band under the header that counts down to the server's opening,
// then says it is live for a minute and disappears for the rest of the page's life.
import { Fragment, useEffect, useState, useSyncExternalStore } from 'react';
import { HIDE_INSTANT_MS, TICK_MS, launchCountdown, twoDigits } from './launchCountdown';

const UNITS = [
  ['d', 'dias'],
  ['h', 'horas'],
  ['m', 'min'],
  ['s', 'seg'],
] as const;

// The clock never changes the band's presence by itself: the interval below reads it.
const noSubscription = () => () => undefined;

export function LaunchBand() {
  // The document's first frame, drawn when the page was built, cannot know the player's clock, so
  // it holds no band; while React takes that markup over the band stays out too, and it arrives
  // with the render right after.
  const drawnByScript = useSyncExternalStore(
    noSubscription,
    () => true,
    () => false,
  );
  const [now, setNow] = useState(() => Date.now());
  // Decided once, from the clock read at creation: past the hide instant no
  // timer ever starts and the band stays away for the page's life.
  const [ticking] = useState(() => now < HIDE_INSTANT_MS);

  useEffect(() => {
    if (!ticking) return undefined;
    const timer = setInterval(() => {
      const tick = Date.now();
      setNow(tick);
      // Once gone the band never comes back, even if the clock is set back later.
      if (tick >= HIDE_INSTANT_MS) clearInterval(timer);
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [ticking]);

  const countdown = launchCountdown(now);
  if (countdown === null || !drawnByScript) return null;

  return (
    <div className="launch-band" role="timer" aria-live="off">
      <div className="launch-band__inner">
        {countdown.launched ? (
          <>
            <span className="launch-band__live-dot" aria-hidden="true" />
            <span className="launch-band__live-text">SERVIDOR NO AR</span>
          </>
        ) : (
          <>
            <span className="launch-band__label">LANÇAMENTO</span>
            <div className="launch-band__clock">
              {UNITS.map(([field, caption], index) => (
                <Fragment key={field}>
                  {index > 0 && (
                    <span className="launch-band__colon" aria-hidden="true">
                      :
                    </span>
                  )}
                  <div className="launch-band__unit">
                    <span className="launch-band__digit">{twoDigits(countdown[field])}</span>
                    <span className="launch-band__sub">{caption}</span>
                  </div>
                </Fragment>
              ))}
            </div>
            <span className="launch-band__date">03 · 06 · 2026 — 19:00</span>
          </>
        )}
      </div>
    </div>
  );
}
