// The launcher page: header, launch band, news area and action bar, top to bottom.
import { StrictMode, useEffect } from 'react';
import { ActionBar } from '../action-bar/ActionBar';
import logoUrl from '../assets/lunvar_logo_lateral.png';
import logo2xUrl from '../assets/lunvar_logo_lateral@2x.png';
import logo3xUrl from '../assets/lunvar_logo_lateral@3x.png';
import { LaunchBand } from '../countdown/LaunchBand';
import type { LauncherController } from '../launcher/LauncherController';
import { NewsPanel } from '../news/NewsPanel';
import { useControllerSnapshot } from './useControllerSnapshot';

export interface AppProps {
  controller: LauncherController;
  /**
   * The document already shows the page as it first is (INITIALIZING, news idle; drawn into
   * index.html when the page is built): the first render takes that markup over and must draw
   * exactly it, whatever the controller has done since.
   */
  fromDocument?: boolean;
}

export function App({ controller, fromDocument = false }: AppProps) {
  const { state, newsState, transfer } = useControllerSnapshot(controller, fromDocument);

  useEffect(() => {
    // React's first commit is in (the document's markup taken over, or the page drawn); read by
    // the start-up benchmark beside the script's and the statuses' marks.
    performance.mark('lunvar:drawn');
    // INITIALIZING lasts one display: the machine moves on once the page is drawn (at once when
    // the document itself showed the first frame, see main.tsx).
    controller.start();
  }, [controller]);

  return (
    <div className={state.status === 'GAME_RUNNING' ? 'launcher launcher--bg' : 'launcher'}>
      <header className="header">
        <div className="header__brand">
          {/* The logo at the size it is drawn (45 px tall) for each screen density: the
              engine decodes what it shows and no more. */}
          <img
            className="header__logo"
            src={logoUrl}
            srcSet={`${logoUrl} 1x, ${logo2xUrl} 2x, ${logo3xUrl} 3x`}
            alt="Lunvar OT"
          />
        </div>
      </header>
      <LaunchBand />
      <main className="launcher__main">
        <NewsPanel newsState={newsState} />
      </main>
      <ActionBar
        state={state}
        onPlay={controller.launchGame}
        onRepair={controller.repairInstallation}
        transfer={transfer}
      />
    </div>
  );
}

/** The whole page as both the build (into index.html) and the page's script draw it. */
export function LauncherPage(props: AppProps) {
  return (
    <StrictMode>
      <App {...props} />
    </StrictMode>
  );
}
