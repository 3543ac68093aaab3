'use strict';
// Photos are stored records of kind "photo"; gifts are announced to the room and never stored.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startService } = require('./support/service');
const { next, join, member, roomId } = require('./support/clients');

const photo = (over = {}) => ({
  ciphertext: crypto.randomBytes(3000).toString('base64'),
  iv: '__wrapped__',
  mime: 'image/jpeg',
  width: 1600,
  height: 1200,
  size: 2984,
  wrapper: '{"ct":"abc","iv":"def","n":3,"s":"Phil"}',
  ...over,
});

test.describe('photos and gifts', () => {
  let svc;
  let sender;
  let viewer;

  test.before(async () => {
    svc = await startService({
      env: { VORTELL_PHOTO_MAX_BYTES: '65536', VORTELL_RATE_CHAT_PHOTO: '50,50', VORTELL_HISTORY_MAX_BYTES: '10000' },
    });
    sender = await member(svc.origin, 'Phil', roomId('9'));
    viewer = await member(svc.origin, 'Vera', roomId('9'));
  });
  test.after(async () => { sender.socket.close(); viewer.socket.close(); await svc.stop(); });

  test('a photo is relayed as a record with kind, ciphertext text and meta, and kept in history', async () => {
    const sent = photo();
    const toViewer = next(viewer.socket, 'new_message');
    const toSender = next(sender.socket, 'new_message');
    sender.socket.emit('chat_photo', sent);
    const [record, echo] = await Promise.all([toViewer, toSender]);
    assert.deepEqual(record, echo);
    assert.equal(record.kind, 'photo');
    assert.equal(record.sender, 'Phil');
    assert.equal(record.text, sent.ciphertext);
    const { ciphertext, ...rest } = sent;
    assert.deepEqual(JSON.parse(record.meta), rest);

    const { history } = await join(viewer.socket, roomId('9'), 'Vera');
    assert.deepEqual(history.at(-1), record);
  });

  test('history keeps to its byte budget, newest messages first', async () => {
    const room = roomId('6');
    const m = await member(svc.origin, 'Hugo', room);
    try {
      const ids = [];
      for (let i = 0; i < 3; i++) {
        const got = next(m.socket, 'new_message');
        m.socket.emit('chat_photo', photo()); // 4000 characters of ciphertext each
        ids.push((await got).id);
      }
      const { history } = await join(m.socket, room, 'Hugo');
      assert.deepEqual(history.map((r) => r.id), ids.slice(1));
    } finally {
      m.socket.close();
    }
  });

  test('photos over the limits are refused with photo_error', async () => {
    const cases = [
      [photo({ ciphertext: crypto.randomBytes(70000).toString('base64') }), 'photo_too_large'],
      [photo({ width: 1601 }), 'photo_too_large'],
      [photo({ height: 0 }), 'photo_too_large'],
      [photo({ mime: 'text/html' }), 'invalid_photo'],
      [photo({ wrapper: undefined }), 'invalid_photo'],
      [photo({ size: 1.5 }), 'invalid_photo'],
    ];
    for (const [payload, code] of cases) {
      const refused = next(sender.socket, 'photo_error');
      sender.socket.emit('chat_photo', payload);
      const got = await refused;
      assert.equal(got.code, code);
      assert.equal(typeof got.error, 'string');
    }
  });

  test('the catalog has ten gifts, one per effect; a gift reaches the room and is not stored', async () => {
    const res = await fetch(svc.origin + '/api/gifts/catalog');
    const { catalog } = await res.json();
    const entries = Object.entries(catalog);
    assert.equal(entries.length, 10);
    assert.deepEqual(new Set(entries.map(([, g]) => g.effect)),
      new Set(['sparkle', 'burn', 'shimmer', 'royal', 'cosmos', 'quantum', 'beat', 'twinkle', 'launch', 'float']));
    for (const [, g] of entries) assert.ok(g.emoji && g.name);

    const [kind, gift] = entries.find(([, g]) => g.effect === 'cosmos');
    const both = [next(viewer.socket, 'gift_received'), next(sender.socket, 'gift_received')];
    sender.socket.emit('send_gift', { kind, note: 'notes are not relayed' });
    const [a, b] = await Promise.all(both);
    assert.deepEqual(a, b);
    assert.deepEqual({ ...a, id: undefined }, { id: undefined, sender: 'Phil', effect: 'cosmos', emoji: gift.emoji, name: gift.name });

    const refused = next(sender.socket, 'gift_error');
    sender.socket.emit('send_gift', { kind: 'unicorn' });
    assert.equal((await refused).code, 'unknown_gift');

    const { history } = await join(viewer.socket, roomId('9'), 'Vera');
    assert.ok(history.every((m) => m.kind === 'photo'));
  });
});
