'use strict';
// Slows repeated failed sign-ins. Each key (a codename, a client address) gets some free failures;
// every failure after those doubles a waiting time during which attempts on that key are refused.

function createThrottle({ freeFailures, backoffMs, backoffMaxMs, windowMs, now = Date.now }) {
  const entries = new Map(); // key -> { failures, lastFailure, blockedUntil }

  function current(key) {
    const entry = entries.get(key);
    if (entry && now() - entry.lastFailure > windowMs) { entries.delete(key); return null; }
    return entry || null;
  }

  return {
    /** Milliseconds until the key may try again (0: now). */
    waitMs(key) {
      const entry = current(key);
      return entry ? Math.max(0, entry.blockedUntil - now()) : 0;
    },
    fail(key) {
      const entry = current(key) || { failures: 0, lastFailure: 0, blockedUntil: 0 };
      entry.failures += 1;
      entry.lastFailure = now();
      const over = entry.failures - freeFailures;
      if (over > 0) entry.blockedUntil = now() + Math.min(backoffMaxMs, backoffMs * 2 ** Math.min(over - 1, 30));
      entries.set(key, entry);
    },
    reset(key) { entries.delete(key); },
    /** Drops entries nobody has failed on for a whole window (called now and then). */
    prune() { for (const key of entries.keys()) current(key); },
  };
}

module.exports = { createThrottle };
