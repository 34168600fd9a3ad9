// Serves the built page from 127.0.0.1 with the launcher's content security
// policy as a response header, the way the host serves its embedded files.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** The policy the host sends, for a given file server and the default font origins. */
export function launcherCsp(fileServerBaseUrl) {
  const fileServer = new URL(fileServerBaseUrl).origin;
  return [
    "default-src 'self'",
    `connect-src 'self' ${fileServer}`,
    "img-src 'self' asset: http://asset.localhost data:",
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com",
    'font-src https://fonts.gstatic.com',
  ].join('; ');
}

function listen(server) {
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

/** Starts a static server over `root`; unknown paths get the page document. */
export async function servePage(root, csp) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    let file = join(root, path);
    if (!file.startsWith(root + sep) || path.endsWith('/')) file = join(root, 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(root, 'index.html');
      body = await readFile(file);
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': csp,
      'Cache-Control': 'no-store',
    });
    response.end(body);
  });
  const url = await listen(server);
  return { url, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** A server on another origin that only counts what reaches it. */
export async function serveElsewhere() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Access-Control-Allow-Origin': '*' });
    response.end('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="red"/></svg>');
  });
  const url = await listen(server);
  return { url, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}
