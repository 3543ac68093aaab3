'use strict';
// Lifetime counters, persisted as name/value rows.

function createCounterStore(db) {
  const all = db.prepare('SELECT name, value FROM counters');
  const add = db.prepare(`INSERT INTO counters (name, value) VALUES (?, ?)
                          ON CONFLICT(name) DO UPDATE SET value = value + excluded.value`);
  return {
    readAll() {
      const out = {};
      for (const row of all.all()) out[row.name] = row.value;
      return out;
    },
    /** Adds each delta to its counter in one transaction. */
    addAll: db.transaction((deltas) => {
      for (const [name, delta] of Object.entries(deltas)) if (delta) add.run(name, delta);
    }),
  };
}

module.exports = { createCounterStore };
