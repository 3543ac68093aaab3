'use strict';
// Per-connection token buckets, one per event name.

function createBuckets(rates, now = Date.now) {
  const buckets = new Map();
  return {
    /** True when the event may pass (and takes a token). Events without a rate always pass. */
    take(event) {
      const rate = rates[event];
      if (!rate) return true;
      const t = now();
      let b = buckets.get(event);
      if (!b) { b = { tokens: rate.burst, at: t }; buckets.set(event, b); }
      b.tokens = Math.min(rate.burst, b.tokens + ((t - b.at) / 1000) * rate.perSecond);
      b.at = t;
      if (b.tokens < 1) return false;
      b.tokens -= 1;
      return true;
    },
  };
}

module.exports = { createBuckets };
