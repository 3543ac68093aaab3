'use strict';
// Session cookies: a random token in an HttpOnly cookie; the store keeps only its hash.

const { parse } = require('@fastify/cookie');
const { newSessionToken, sha256 } = require('./tokens');

const COOKIE_NAME = 'vt_session';

function createSessions({ accounts, sessionDays }) {
  const lifetimeMs = sessionDays * 24 * 60 * 60 * 1000;

  return {
    cookieName: COOKIE_NAME,
    /** Starts a session for the account; returns the cookie value. */
    start(accountId) {
      const token = newSessionToken();
      accounts.addSession(sha256(token), accountId, lifetimeMs);
      return token;
    },
    cookieOptions(secure) {
      return { httpOnly: true, sameSite: 'lax', path: '/', secure, maxAge: Math.floor(lifetimeMs / 1000) };
    },
    /** The session token of a Cookie header, or null. */
    tokenFromCookieHeader(header) {
      if (typeof header !== 'string' || header.length === 0 || header.length > 8192) return null;
      try { return parse(header)[COOKIE_NAME] || null; } catch { return null; }
    },
    /** The account ({ id, codename }) a Cookie header signs in, or null. */
    accountFromCookieHeader(header) {
      return this.accountFromToken(this.tokenFromCookieHeader(header));
    },
    accountFromToken(token) {
      if (typeof token !== 'string' || token.length === 0 || token.length > 256) return null;
      return accounts.accountForSession(sha256(token));
    },
  };
}

module.exports = { createSessions };
