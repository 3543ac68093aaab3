'use strict';
// An independent implementation of the room keys and the message ratchet on Node's Web Crypto,
// used to check what the page derives, seals and opens. It keeps raw bytes (the page never does),
// which lets a test act as any member at any step.
const { webcrypto } = require('node:crypto');

const { subtle } = webcrypto;
const SALT = new Uint8Array(32);
const utf8 = (text) => new TextEncoder().encode(text);

async function hkdf(ikm, info) {
  const material = await subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: SALT, info: utf8(info) }, material, 256);
  return new Uint8Array(bits);
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');

async function roomFromSecret(secretText) {
  const secret = new Uint8Array(Buffer.from(secretText, 'base64url'));
  const fingerprintBytes = (await hkdf(secret, 'vtglobe-fingerprint-v1')).slice(0, 16);
  const groups = [];
  for (let i = 0; i < 16; i += 2) groups.push(hex(fingerprintBytes.slice(i, i + 2)).toUpperCase());
  return {
    base: await hkdf(secret, 'vtglobe-encryption-v1'),
    roomId: hex(await hkdf(secret, 'vtglobe-room-id-v1')),
    fingerprint: groups.join(':'),
  };
}

// Chain keys of one sender, computed once per step and kept so any step can be revisited.
class SenderChain {
  constructor(base, codename) {
    this.base = base;
    this.codename = codename;
    this.chainKeys = [];
  }

  async chainKey(n) {
    if (this.chainKeys.length === 0) this.chainKeys.push(await hkdf(this.base, 'vtglobe-send-chain-' + this.codename));
    while (this.chainKeys.length <= n) {
      this.chainKeys.push(await hkdf(this.chainKeys[this.chainKeys.length - 1], 'chain-advance'));
    }
    return this.chainKeys[n];
  }

  async messageKey(n, usage) {
    const raw = await hkdf(await this.chainKey(n), 'msg-key-' + n);
    return subtle.importKey('raw', raw, 'AES-GCM', false, [usage]);
  }

  // The envelope text of `text` sealed at step n; `claimedSender` overrides the s member.
  async seal(n, text, claimedSender = this.codename) {
    const iv = webcrypto.getRandomValues(new Uint8Array(12));
    const ct = await subtle.encrypt({ name: 'AES-GCM', iv }, await this.messageKey(n, 'encrypt'), utf8(text));
    return JSON.stringify({
      ct: Buffer.from(ct).toString('base64'),
      iv: Buffer.from(iv).toString('base64'),
      n,
      s: claimedSender,
    });
  }

  async open(envelopeText) {
    const env = JSON.parse(envelopeText);
    const plain = await subtle.decrypt(
      { name: 'AES-GCM', iv: Buffer.from(env.iv, 'base64') },
      await this.messageKey(env.n, 'decrypt'),
      Buffer.from(env.ct, 'base64')
    );
    return new TextDecoder().decode(plain);
  }
}

// The legacy two-part form: base64 IV, ":", base64 ciphertext, under the room's static key.
async function sealLegacy(base, text) {
  const key = await subtle.importKey('raw', await hkdf(base, 'vtglobe-legacy-compat'), 'AES-GCM', false, ['encrypt']);
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const ct = await subtle.encrypt({ name: 'AES-GCM', iv }, key, utf8(text));
  return Buffer.from(iv).toString('base64') + ':' + Buffer.from(ct).toString('base64');
}

module.exports = { roomFromSecret, SenderChain, sealLegacy };
