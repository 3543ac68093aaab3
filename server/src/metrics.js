'use strict';
// Global lifetime counters. Events bump them in memory; every flush interval the pending deltas are
// added to the store and a new snapshot is taken. The public answer shows the last snapshot (so the
// figures move once per flush, never per event) and is reused for the cache time.

const COUNTER_NAMES = Object.freeze([
  'rooms_joined_total',
  'messages_relayed_total',
  'bytes_relayed_total',
  'messages_purged_total',
  'bytes_purged_total',
  'photos_relayed_total',
  'gifts_sent_total',
  'bubbles_popped_total',
  'rooms_expired_total',
]);

function createMetrics({ counterStore, flushMs, cacheMs }) {
  let pending = Object.create(null);
  let snapshot = fill(counterStore.readAll());
  let cached = null; // { body, until }

  function fill(values) {
    const out = {};
    for (const name of COUNTER_NAMES) out[name] = Number(values[name] || 0);
    return out;
  }

  function flush() {
    const deltas = pending;
    pending = Object.create(null);
    try {
      counterStore.addAll(deltas);
    } catch (err) {
      // Keep the deltas for the next flush rather than losing them.
      for (const [name, delta] of Object.entries(deltas)) pending[name] = (pending[name] || 0) + delta;
      process.stderr.write(`metrics flush failed: ${err.message}\n`);
      return;
    }
    snapshot = fill(counterStore.readAll());
  }

  const timer = setInterval(flush, flushMs);
  timer.unref();

  return {
    bump(name, by = 1) {
      if (!COUNTER_NAMES.includes(name)) throw new Error(`unknown counter ${name}`);
      if (by > 0) pending[name] = (pending[name] || 0) + by;
    },
    /** The public answer, rebuilt at most once per cache time. */
    answer(now = Date.now()) {
      if (!cached || now >= cached.until) {
        cached = { body: { lifetime: { ...snapshot }, meta: { served_at: new Date(now).toISOString() } }, until: now + cacheMs };
      }
      return cached.body;
    },
    flush,
    stop() { clearInterval(timer); flush(); },
  };
}

module.exports = { createMetrics, COUNTER_NAMES };
