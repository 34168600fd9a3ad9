// The launcher page: header, launch band, news area and action bar, top to bottom.
import { useEffect } from 'react';
import { ActionBar } from '../action-bar/ActionBar';
import logoUrl from '../assets/lunvar_logo_lateral.png';
import logo2xUrl from '../assets/lunvar_logo_lateral@2x.png';
import logo3xUrl from '../assets/lunvar_logo_lateral@3x.png';
import { LaunchBand } from '../countdown/LaunchBand';
import type { LauncherController } from '../launcher/LauncherController';
import { NewsPanel } from '../news/NewsPanel';
import { useControllerSnapshot } from './useControllerSnapshot';

export function App({ controller }: { controller: LauncherController }) {
  const { state, newsState, transfer } = useControllerSnapshot(controller);

  useEffect(() => {
    // INITIALIZING lasts one display: the machine moves on once the page is drawn.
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
