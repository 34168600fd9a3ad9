// Follows the controller's two machines for drawing, at most once per animation frame.
import { useEffect, useState } from 'react';
import type { LauncherController } from '../launcher/LauncherController';
import type { LauncherState } from '../launcher/types';
import type { NewsState } from '../news/newsState';

export interface ControllerSnapshot {
  state: LauncherState;
  newsState: NewsState;
}

function snapshotOf(controller: LauncherController): ControllerSnapshot {
  return { state: controller.state, newsState: controller.newsState };
}

/**
 * A download sends thousands of progress events a second. Each one updates the
 * controller's state at once; the page takes the latest state once per frame, so
 * drawing costs one render per frame whatever the event rate.
 */
export function useControllerSnapshot(controller: LauncherController): ControllerSnapshot {
  const [snapshot, setSnapshot] = useState(() => snapshotOf(controller));

  useEffect(() => {
    let frame: number | null = null;
    const draw = () => {
      frame = null;
      setSnapshot((previous) => {
        const next = snapshotOf(controller);
        return previous.state === next.state && previous.newsState === next.newsState ? previous : next;
      });
    };
    const unsubscribe = controller.subscribe(() => {
      if (frame === null) frame = requestAnimationFrame(draw);
    });
    // Catch up with anything that changed between the first render and now.
    draw();
    return () => {
      unsubscribe();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [controller]);

  return snapshot;
}
