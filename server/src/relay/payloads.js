'use strict';
// Shape checks for event payloads. Each returns the cleaned value or null; nothing that fails
// them reaches the store.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && !Buffer.isBuffer(v);
const isString = (v, min, max) => typeof v === 'string' && v.length >= min && v.length <= max;
const isInt = (v, min, max) => Number.isSafeInteger(v) && v >= min && v <= max;

const ROOM_ID = /^[0-9a-fA-F]{64}$/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const PHOTO_MIMES = ['image/jpeg', 'image/png', 'image/webp', 'image/gif'];

function joinRoom(p) {
  if (!isObject(p) || typeof p.roomId !== 'string' || !ROOM_ID.test(p.roomId)) return null;
  if (!isString(p.username, 1, 200)) return null;
  // purgeMinutes is a wish, not a requirement: anything that is not an integer counts as none.
  const purgeMinutes = Number.isSafeInteger(p.purgeMinutes) ? p.purgeMinutes : null;
  return { roomId: p.roomId.toLowerCase(), username: p.username, purgeMinutes };
}

function chatMessage(p, maxChars) {
  if (!isObject(p) || !isString(p.text, 1, maxChars)) return null;
  return { text: p.text };
}

/** A message id as sent back by a client: the number we gave, or its decimal text. */
function messageId(p) {
  if (!isObject(p)) return null;
  const id = p.messageId;
  if (isInt(id, 1, Number.MAX_SAFE_INTEGER)) return id;
  if (typeof id === 'string' && /^[1-9]\d{0,15}$/.test(id) && Number.isSafeInteger(Number(id))) return Number(id);
  return null;
}

function purgeMinutes(p, choices) {
  if (!isObject(p) || !choices.includes(p.purgeMinutes)) return null;
  return p.purgeMinutes;
}

function giftKind(p) {
  if (!isObject(p) || !isString(p.kind, 1, 32)) return null;
  return p.kind;
}

/**
 * A photo: { ok: true, photo } or { ok: false, code, message }. The texts are shown to the sender
 * after "Photo: ".
 */
function chatPhoto(p, { maxBytes, maxDimension }) {
  const bad = (code, message) => ({ ok: false, code, message });
  if (!isObject(p)) return bad('invalid_photo', 'The photo could not be read.');
  const { ciphertext, iv, mime, width, height, size, wrapper } = p;
  const maxChars = Math.ceil(maxBytes / 3) * 4;
  if (typeof ciphertext === 'string' && ciphertext.length > maxChars) {
    return bad('photo_too_large', `Photo too large (at most ${Math.floor(maxBytes / (1024 * 1024))} MB encrypted).`);
  }
  if (!isString(ciphertext, 4, maxChars) || ciphertext.length % 4 !== 0 || !BASE64.test(ciphertext)) {
    return bad('invalid_photo', 'The photo data is not valid base64.');
  }
  if (!isString(iv, 1, 64) || !isString(wrapper, 1, 8192) || !PHOTO_MIMES.includes(mime)) {
    return bad('invalid_photo', 'The photo is missing its key wrapper or format.');
  }
  if (!isInt(width, 1, maxDimension) || !isInt(height, 1, maxDimension)) {
    return bad('photo_too_large', `Photo dimensions must be 1 to ${maxDimension} pixels per side.`);
  }
  if (!isInt(size, 1, maxBytes)) return bad('invalid_photo', 'The photo size is not valid.');
  return { ok: true, photo: { ciphertext, meta: { iv, mime, width, height, size, wrapper } } };
}

module.exports = { joinRoom, chatMessage, messageId, purgeMinutes, giftKind, chatPhoto, isObject };
