// Opens a connection to an origin ahead of the page's first request there (name lookup, TLS
// handshake), while the page is still being drawn.
export function preconnect(origin: string, doc: Document = document): void {
  const link = doc.createElement('link');
  link.rel = 'preconnect';
  link.href = origin;
  link.crossOrigin = 'anonymous';
  doc.head.append(link);
}
