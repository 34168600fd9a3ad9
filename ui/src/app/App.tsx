// The launcher page: header, launch band, news area and action bar, top to bottom.
import { useEffect } from 'react';
import { ActionBar } from '../action-bar/ActionBar';
import logoUrl from '../assets/lunvar_logo_lateral.png';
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
          <img className="header__logo" src={logoUrl} alt="Lunvar OT" />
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
