'use strict';
// Password hashing with scrypt and a per-password salt. The stored form carries its own cost
// ("scrypt$N$r$p$salt$hash"), so a changed cost setting still verifies older hashes.

const crypto = require('node:crypto');
const { createLimiter } = require('./limiter');

const R = 8;
const P = 1;
const KEY_LEN = 32;

function scryptAsync(password, salt, N, r, p) {
  // scrypt needs 128 * N * r bytes; allow twice that so the default cost (128 MiB) fits.
  const maxmem = 2 * 128 * N * r + 1024 * 1024;
  return new Promise((resolve, reject) => {
    crypto.scrypt(password, salt, KEY_LEN, { N, r, p, maxmem }, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

function createPasswordHasher({ scryptN, scryptConcurrency, scryptQueue }) {
  const limit = createLimiter(scryptConcurrency, scryptQueue);
  // Verified against when the codename is unknown, so both cases cost the same time.
  let dummyHash = null;

  async function hash(password) {
    const salt = crypto.randomBytes(16);
    const key = await limit(() => scryptAsync(password, salt, scryptN, R, P));
    return ['scrypt', scryptN, R, P, salt.toString('base64'), key.toString('base64')].join('$');
  }

  async function verify(password, stored) {
    const parts = typeof stored === 'string' ? stored.split('$') : [];
    if (parts.length !== 6 || parts[0] !== 'scrypt') return false;
    const [N, r, p] = parts.slice(1, 4).map(Number);
    const salt = Buffer.from(parts[4], 'base64');
    const expected = Buffer.from(parts[5], 'base64');
    const key = await limit(() => scryptAsync(password, salt, N, r, p));
    return key.length === expected.length && crypto.timingSafeEqual(key, expected);
  }

  async function burnTime(password) {
    if (!dummyHash) dummyHash = await hash('not a real password');
    await verify(password, dummyHash);
    return false;
  }

  return { hash, verify, burnTime };
}

module.exports = { createPasswordHasher };
