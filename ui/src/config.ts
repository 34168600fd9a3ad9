// Build-time settings of the page. The file server's base URL arrives through
// Vite's define (LUNVAR_FILE_SERVER_BASE_URL); nothing is read at run time.
declare const __LUNVAR_FILE_SERVER_BASE_URL__: string;

/** HTTPS base URL of the file server, without a trailing slash. */
export const fileServerBaseUrl: string = __LUNVAR_FILE_SERVER_BASE_URL__.replace(/\/+$/, '');

/** Path prefix of the launcher's documents on the file server. */
export const documentsPrefix = '/lunvar_launcher/';

/** Full URL of one of the launcher's JSON documents (game_version.json, news.json). */
export function documentUrl(name: string): string {
  return `${fileServerBaseUrl}${documentsPrefix}${name}`;
}
