'use strict';
// The gift catalog: read once at start-up from the catalog file and checked, so a broken file stops
// the service with a clear message instead of failing gift by gift.

const fs = require('node:fs');

const EFFECTS = Object.freeze(['sparkle', 'burn', 'shimmer', 'royal', 'cosmos', 'quantum', 'beat', 'twinkle', 'launch', 'float']);

function loadGiftCatalog(file) {
  let parsed;
  try {
    parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    throw new Error(`gift catalog ${file}: ${err.message}`);
  }
  const catalog = parsed && parsed.catalog;
  if (!catalog || typeof catalog !== 'object' || Array.isArray(catalog)) {
    throw new Error(`gift catalog ${file}: expected an object with a "catalog" object`);
  }
  const out = {};
  for (const [kind, entry] of Object.entries(catalog)) {
    const ok = /^[a-z0-9_-]{1,32}$/.test(kind) && entry && typeof entry === 'object'
      && typeof entry.emoji === 'string' && entry.emoji.length > 0 && entry.emoji.length <= 16
      && typeof entry.name === 'string' && entry.name.length > 0 && entry.name.length <= 40
      && EFFECTS.includes(entry.effect);
    if (!ok) throw new Error(`gift catalog ${file}: entry "${kind}" needs emoji, name and one of the effects ${EFFECTS.join(', ')}`);
    out[kind] = { emoji: entry.emoji, name: entry.name, effect: entry.effect };
  }
  return Object.freeze(out);
}

module.exports = { loadGiftCatalog, EFFECTS };
