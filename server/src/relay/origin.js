'use strict';
// Which pages may open a relay connection. The session cookie authenticates the socket, so a page
// from another site must not be able to open one with the visitor's cookie attached.
//
// Rule: a handshake without an Origin header is accepted (browsers always send Origin on WebSocket
// handshakes, so such a request comes from a program like a Node client, which carries no ambient
// cookie). With an Origin, it must be
//   - the origin of the Host the request was sent to (the page and the relay on one origin, also
//     behind a proxy that keeps the Host header),
//   - http(s)://localhost, 127.0.0.1 or [::1] on the service's own port, or
//   - the origin of VORTELL_PUBLIC_URL (a tunnel or proxy that rewrites the Host header).
// "null" origins (sandboxed frames, file pages) are refused.

function createOriginCheck({ publicUrl, getPort }) {
  const publicOrigin = publicUrl ? new URL(publicUrl).origin : null;

  return function isAllowedOrigin(req) {
    const origin = req.headers.origin;
    if (origin === undefined) return true;
    let url;
    try { url = new URL(origin); } catch { return false; }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
    if (url.origin === publicOrigin) return true;
    const host = typeof req.headers.host === 'string' ? req.headers.host.toLowerCase() : '';
    if (host && url.host === host) return true;
    const port = String(getPort());
    const local = ['localhost', '127.0.0.1', '[::1]'];
    return local.includes(url.hostname) && (url.port || (url.protocol === 'https:' ? '443' : '80')) === port;
  };
}

module.exports = { createOriginCheck };
