'use strict';
// Recovery codes and session tokens. Both are random and stored only as SHA-256 hashes: they carry
// 128 bits or more, so a fast hash is enough to make a leaked table useless.

const crypto = require('node:crypto');

// No 0/O, 1/l/I: the code is copied by hand now and then.
const RECOVERY_ALPHABET = '23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
const RECOVERY_LENGTH = 22;

function randomFromAlphabet(alphabet, length) {
  // Rejection sampling keeps every character equally likely.
  const limit = 256 - (256 % alphabet.length);
  let out = '';
  while (out.length < length) {
    for (const byte of crypto.randomBytes(length * 2)) {
      if (byte < limit && out.length < length) out += alphabet[byte % alphabet.length];
    }
  }
  return out;
}

function newRecoveryCode() {
  return randomFromAlphabet(RECOVERY_ALPHABET, RECOVERY_LENGTH);
}

function newSessionToken() {
  return crypto.randomBytes(32).toString('base64url');
}

function sha256(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex');
}

function sameHash(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a.length !== b.length) return false;
  return crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));
}

module.exports = { newRecoveryCode, newSessionToken, sha256, sameHash, RECOVERY_LENGTH };
