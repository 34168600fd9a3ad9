// The launcher page: header, launch band, news area and action bar, top to bottom.
import logoUrl from '../assets/lunvar_logo_lateral.png';
import { LaunchBand } from '../countdown/LaunchBand';
import { NewsPanel } from '../news/NewsPanel';

export function App() {
  return (
    <div className="launcher">
      <header className="header">
        <div className="header__brand">
          <img className="header__logo" src={logoUrl} alt="Lunvar OT" />
        </div>
      </header>
      <LaunchBand />
      <main className="launcher__main">
        <NewsPanel />
      </main>
      <footer className="action-bar" />
    </div>
  );
}
