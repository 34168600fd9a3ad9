// Follows the controller's two machines for drawing, at most once per animation frame,
// and measures the download's speed at each drawing.
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { TransferMeter } from '../action-bar/transferRate';
import type { LauncherController } from '../launcher/LauncherController';
import { initialLauncherState, type DownloadProgress, type LauncherState } from '../launcher/types';
import { initialNewsState, type NewsState } from '../news/newsState';

export interface ControllerSnapshot {
  state: LauncherState;
  newsState: NewsState;
  /** Speed and time left of the download, or null when there is nothing to say. */
  transfer: string | null;
}

/** The notice the speed is measured on: only while the archive is still downloading. */
function downloading(state: LauncherState): DownloadProgress | null {
  return state.status === 'UPDATING_GAME' && !state.extraction ? state.progress : null;
}

/**
 * A download sends thousands of progress events a second. Each one updates the
 * controller's state at once; the page takes the latest state once per frame, so
 * drawing costs one render per frame whatever the event rate. The frame's render is
 * committed inside the frame's callback: left to React's own scheduling it would run in a
 * later task, and a late commit could share the next frame with that frame's own. The speed
 * line also changes with no event at all (a stall hides it), so a timer redraws it then.
 * `fromFirstFrame`: the first render takes over the document's own first frame, which shows both
 * machines as they start, so it draws them so; the effect below catches up at once.
 */
export function useControllerSnapshot(controller: LauncherController, fromFirstFrame = false): ControllerSnapshot {
  const [snapshot, setSnapshot] = useState<ControllerSnapshot>(() => ({
    state: fromFirstFrame ? initialLauncherState : controller.state,
    newsState: fromFirstFrame ? initialNewsState : controller.newsState,
    transfer: null,
  }));

  useEffect(() => {
    const meter = new TransferMeter();
    let frame: number | null = null;
    let stall: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      frame = null;
      const state = controller.state;
      const newsState = controller.newsState;
      const transfer = meter.read(downloading(state));
      clearTimeout(stall);
      const untilStall = meter.msUntilStall();
      if (untilStall !== null) stall = setTimeout(draw, untilStall);
      setSnapshot((previous) =>
        previous.state === state && previous.newsState === newsState && previous.transfer === transfer
          ? previous
          : { state, newsState, transfer },
      );
    };
    const drawInFrame = () => flushSync(draw);
    const unsubscribe = controller.subscribe(() => {
      if (frame === null) frame = requestAnimationFrame(drawInFrame);
    });
    // Catch up with anything that changed between the first render and now.
    draw();
    return () => {
      unsubscribe();
      clearTimeout(stall);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [controller]);

  return snapshot;
}
