// Brings in the theme sheet and asks the web-font service for the three typefaces.
import { preconnect } from '../preconnect';
import './theme.css';

// The build settings LUNVAR_FONT_CSS_ORIGIN / LUNVAR_FONT_FILE_ORIGIN shape the
// host's CSP; the same values reach the page through Vite's define, so the request
// moves with them.
declare const __LUNVAR_FONT_CSS_ORIGIN__: string;
declare const __LUNVAR_FONT_FILE_ORIGIN__: string;

/** Where the font style sheet comes from; the host's CSP admits this origin for styles. */
export const FONT_CSS_ORIGIN: string = __LUNVAR_FONT_CSS_ORIGIN__;
/** Where that sheet points for the font files; admitted by the CSP for fonts. */
export const FONT_FILE_ORIGIN: string = __LUNVAR_FONT_FILE_ORIGIN__;

export const FONT_CSS_URL =
  `${FONT_CSS_ORIGIN}/css2` +
  '?family=Barlow+Condensed:wght@600;700;800;900' +
  '&family=IBM+Plex+Sans:ital,wght@0,400;0,500;0,600;0,700;1,400' +
  '&family=IBM+Plex+Mono:wght@400;500' +
  '&display=swap';

/**
 * Adds the font sheet to the document without holding back the first paint, so
 * an unreachable or slow font service never delays the launcher: the text shows
 * in the fallbacks at once and swaps when the fonts arrive (display=swap).
 * WebKit waits for an active sheet in the head before it paints, even one added
 * from script; a sheet for print is not active, so the sheet starts as one and
 * turns to every medium once it has arrived.
 */
export function requestWebFonts(doc: Document = document): void {
  if (doc.querySelector('link[data-web-fonts]')) return;
  preconnect(FONT_FILE_ORIGIN, doc);
  const sheet = doc.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.media = 'print';
  sheet.addEventListener('load', () => {
    sheet.media = 'all';
  });
  sheet.href = FONT_CSS_URL;
  sheet.dataset.webFonts = '';
  doc.head.append(sheet);
}

requestWebFonts();
