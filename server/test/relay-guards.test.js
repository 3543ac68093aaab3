'use strict';
// What the relay refuses: joins under another codename, foreign pages, malformed payloads, floods.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./support/service');
const { postJson, signUp, connect, next, collect, join, member, roomId } = require('./support/clients');

test.describe('relay guards', () => {
  let svc;
  const sockets = [];
  const open = async (opts) => { const s = await connect(svc.origin, opts); sockets.push(s); return s; };

  test.before(async () => {
    svc = await startService({ env: { VORTELL_RATE_SEND_GIFT: '100,100' } });
  });
  test.after(async () => { for (const s of sockets) s.close(); await svc.stop(); });

  test('a join is admitted only for the codename of the connection\'s session', async () => {
    const alice = await signUp(svc.origin, 'Alice');
    await signUp(svc.origin, 'Mallory');
    const room = roomId('a');
    const cases = [
      ['no cookie', {}, 'Alice', 'not_signed_in'],
      ['a made-up cookie', { cookie: 'vt_session=forged' }, 'Alice', 'not_signed_in'],
      ['another codename', { cookie: alice.cookie }, 'Mallory', 'codename_mismatch'],
      ['another spelling', { cookie: alice.cookie }, 'alice', 'codename_mismatch'],
    ];
    for (const [label, opts, username, error] of cases) {
      const s = await open(opts);
      const refused = next(s, 'join_error');
      s.emit('join_room', { roomId: room, username, purgeMinutes: 1440 });
      const got = await refused;
      assert.equal(got.error, error, label);
      assert.ok(got.message.length > 10, label);
      // Refused means outside the room: no messages can be sent there.
      const answer = next(s, 'message_error');
      s.emit('chat_message', { text: 'sneaky' });
      assert.equal((await answer).error, 'not_in_room', label);
    }
    const s = await open({ cookie: alice.cookie });
    const { history } = await join(s, room, 'Alice');
    assert.deepEqual(history, []);
  });

  test('a recovery ends the account\'s sessions: its connections in rooms close, the others can no longer join', async () => {
    const rita = await member(svc.origin, 'Rita', roomId('b'));
    const witness = await member(svc.origin, 'Walt', roomId('b'));
    sockets.push(rita.socket, witness.socket);
    const idle = await open({ cookie: rita.cookie }); // connected, not in a room yet
    const closed = new Promise((resolve) => rita.socket.once('disconnect', resolve));
    const left = next(witness.socket, 'user_left');

    const res = await postJson(svc.origin, '/api/auth/recover',
      { codename: 'rita', recovery_code: rita.recoveryCode, new_password: 'a new password' });
    assert.equal(res.status, 200);
    assert.equal(await closed, 'io server disconnect');
    assert.deepEqual(await left, { username: 'Rita', users: ['Walt'] });

    const refused = next(idle, 'join_error');
    idle.emit('join_room', { roomId: roomId('b'), username: 'Rita', purgeMinutes: 5 });
    assert.equal((await refused).error, 'not_signed_in');
  });

  test('the WebSocket handshake is refused for a foreign Origin', async () => {
    const port = svc.port;
    const cases = [
      [undefined, true], // programs like this test send no Origin and carry no ambient cookie
      [`http://127.0.0.1:${port}`, true],
      [`http://localhost:${port}`, true],
      ['http://evil.example', false],
      [`http://127.0.0.1.evil.example:${port}`, false],
      [`http://localhost:${port + 1}`, false],
      ['null', false],
    ];
    for (const [origin, allowed] of cases) {
      const attempt = connect(svc.origin, { headers: origin ? { origin } : {} });
      if (allowed) (await attempt).close();
      else await assert.rejects(attempt, undefined, String(origin));
    }
  });

  test('malformed payloads are refused with an answer and reach nothing', async () => {
    const m = await member(svc.origin, 'Tess', roomId('c'));
    sockets.push(m.socket);
    const cases = [
      ['join_room', null, 'join_error'],
      ['join_room', 'room', 'join_error'],
      ['join_room', { roomId: 'ab', username: 'Tess' }, 'join_error'],
      ['join_room', { roomId: roomId('c'), username: ['Tess'] }, 'join_error'],
      ['join_room', { roomId: `${'c'.repeat(63)}'`, username: 'Tess' }, 'join_error'],
      ['chat_message', null, 'message_error'],
      ['chat_message', 'just text', 'message_error'],
      ['chat_message', { text: 42 }, 'message_error'],
      ['chat_message', { text: '' }, 'message_error'],
      ['chat_message', { text: { toString: 'x' } }, 'message_error'],
      ['chat_photo', { ciphertext: 'not base64!', iv: '__wrapped__', mime: 'image/jpeg', width: 1, height: 1, size: 1, wrapper: 'w' }, 'photo_error'],
      ['chat_photo', [], 'photo_error'],
      ['send_gift', { kind: '__proto__' }, 'gift_error'],
      ['send_gift', { kind: 'constructor' }, 'gift_error'],
      ['send_gift', 7, 'gift_error'],
    ];
    for (const [event, payload, answerEvent] of cases) {
      const answer = next(m.socket, answerEvent);
      m.socket.emit(event, payload);
      const got = await answer;
      assert.equal(typeof got.error, 'string', `${event} ${JSON.stringify(payload)}`);
    }
    // Still in the room, nothing stored, service alive.
    const { history } = await join(m.socket, roomId('c'), 'Tess');
    assert.deepEqual(history, []);
  });

  test('a connection over its rate gets rate_limited naming the event, and the excess is not relayed', async () => {
    const limited = await startService({ env: { VORTELL_RATE_CHAT_MESSAGE: '3,0.5', VORTELL_RATE_POP_BUBBLE: '2,0.5' } });
    try {
      const m = await member(limited.origin, 'Speedy', roomId('d'));
      const other = await member(limited.origin, 'Calm', roomId('d'));
      sockets.push(m.socket, other.socket);
      for (let i = 0; i < 6; i++) m.socket.emit('chat_message', { text: `m${i}` });
      for (let i = 0; i < 4; i++) m.socket.emit('pop_bubble', { messageId: 999 });
      const events = await collect(m.socket, 500);
      const relayed = events.filter((e) => e.event === 'new_message').map((e) => e.payload.text);
      assert.deepEqual(relayed, ['m0', 'm1', 'm2']);
      assert.equal(events.filter((e) => e.event === 'pop_error').length, 2);
      // One notice per event, however many were refused.
      assert.deepEqual(events.filter((e) => e.event === 'rate_limited').map((e) => e.payload),
        [{ event: 'chat_message' }, { event: 'pop_bubble' }]);
      // Each connection has its own budget.
      other.socket.emit('chat_message', { text: 'calm' });
      await next(other.socket, 'new_message', (r) => r.text === 'calm');
    } finally {
      await limited.stop();
    }
  });
});
