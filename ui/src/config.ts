// Build-time facts and settings of the page, through Vite's define (ui/vite.config.ts takes them
// from the top-level CMakeLists.txt and the build's settings); nothing is read at run time.
declare const __LUNVAR_VERSION__: string;
declare const __LUNVAR_DOCUMENTS_PATH__: string;
declare const __LUNVAR_FILE_SERVER_BASE_URL__: string;

/** The launcher's version, the one CMake's project() states and the host reports. */
export const launcherVersion: string = __LUNVAR_VERSION__;

/** HTTPS base URL of the file server, without a trailing slash. */
export const fileServerBaseUrl: string = __LUNVAR_FILE_SERVER_BASE_URL__.replace(/\/+$/, '');

/** Path prefix of the launcher's documents on the file server. */
export const documentsPrefix: string = __LUNVAR_DOCUMENTS_PATH__;

/** Full URL of one of the launcher's JSON documents (game_version.json, news.json). */
export function documentUrl(name: string): string {
  return `${fileServerBaseUrl}${documentsPrefix}${name}`;
}
