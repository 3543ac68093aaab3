'use strict';
// The relay's core events against a real service: chatting, history, presence, pops, purge times.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./support/service');
const { connect, next, collect, join, member, roomId } = require('./support/clients');

test.describe('relay core events', () => {
  let svc;
  const sockets = [];
  const track = (m) => { sockets.push(m.socket); return m; };

  // Generous rates: this file tests behaviour, rate-limits.test.js tests the limits.
  test.before(async () => { svc = await startService({ env: { VORTELL_RATE_UPDATE_PURGE: '50,50' } }); });
  test.after(async () => { for (const s of sockets) s.close(); await svc.stop(); });

  test('two members chat: stored unchanged, echoed to both, history oldest first on rejoin', async () => {
    const room = roomId('1');
    const alice = track(await member(svc.origin, 'Alice', room));
    assert.deepEqual(alice.joined, { purgeMinutes: 1440, users: ['Alice'] });
    assert.deepEqual(alice.history, []);

    const aliceSeesBob = next(alice.socket, 'user_joined');
    const bob = track(await member(svc.origin, 'bob', room));
    assert.deepEqual(bob.joined.users, ['Alice', 'bob']);
    assert.deepEqual(await aliceSeesBob, { username: 'bob', users: ['Alice', 'bob'] });

    const texts = ['{"ct":"AAAA","iv":"BBBB","n":0,"s":"Alice"}', 'ünïcødé <b>not markup</b> 🎈', '  spaced  '];
    const sent = [];
    for (const text of texts) {
      const toAlice = next(alice.socket, 'new_message');
      const toBob = next(bob.socket, 'new_message');
      alice.socket.emit('chat_message', { text });
      const [a, b] = await Promise.all([toAlice, toBob]);
      assert.deepEqual(a, b);
      assert.equal(a.text, text);
      assert.equal(a.sender, 'Alice');
      assert.equal(a.kind, undefined);
      assert.ok(!Number.isNaN(Date.parse(a.timestamp)));
      sent.push(a);
    }
    assert.equal(new Set(sent.map((m) => m.id)).size, 3);

    // Rejoin on a new connection (a reload): the same records, oldest first.
    const aliceSeesBobLeave = next(alice.socket, 'user_left');
    bob.socket.close();
    assert.deepEqual(await aliceSeesBobLeave, { username: 'bob', users: ['Alice'] });
    const again = await connect(svc.origin, { cookie: bob.cookie });
    sockets.push(again);
    const { history } = await join(again, room, 'bob');
    assert.deepEqual(history, sent);
  });

  test('joining another room counts as leaving; a second connection of the same codename does not', async () => {
    const alice = track(await member(svc.origin, 'Ann', roomId('2')));
    const bob = track(await member(svc.origin, 'Ben', roomId('2')));

    // Ben on a second tab: no presence line for Ann, and closing one tab leaves Ben in the room.
    const tab2 = await connect(svc.origin, { cookie: bob.cookie });
    sockets.push(tab2);
    await join(tab2, roomId('2'), 'Ben');
    tab2.close();
    const quiet = await collect(alice.socket, 300);
    assert.deepEqual(quiet.filter((e) => e.event.startsWith('user_')), []);

    const left = next(alice.socket, 'user_left');
    const { joined } = await join(bob.socket, roomId('3'), 'Ben');
    assert.deepEqual(joined.users, ['Ben']);
    assert.deepEqual(await left, { username: 'Ben', users: ['Ann'] });

    // A message in room 2 no longer reaches Ben.
    alice.socket.emit('chat_message', { text: 'only ann' });
    await next(alice.socket, 'new_message');
    const benEvents = await collect(bob.socket, 200);
    assert.deepEqual(benEvents.filter((e) => e.event === 'new_message'), []);
  });

  test('pops: own message in own room only; everything else answers pop_error', async () => {
    const room = roomId('4');
    const alice = track(await member(svc.origin, 'Poppy', room));
    const bob = track(await member(svc.origin, 'Bert', room));
    const outsider = track(await member(svc.origin, 'Olga', roomId('5')));

    const say = async (m, text) => {
      const got = next(m.socket, 'new_message', (r) => r.text === text);
      m.socket.emit('chat_message', { text });
      return (await got).id;
    };
    const mine = await say(alice, 'pop me');
    const bobs = await say(bob, 'not yours');
    const elsewhere = await say(outsider, 'other room');

    const popped = [next(alice.socket, 'bubble_popped'), next(bob.socket, 'bubble_popped')];
    alice.socket.emit('pop_bubble', { messageId: String(mine) }); // ids may come back as text
    for (const p of await Promise.all(popped)) assert.deepEqual(p, { messageId: mine, poppedBy: 'Poppy' });

    const refusals = [
      [{ messageId: mine }, 'not_found'], // already gone
      [{ messageId: bobs }, 'not_owner'],
      [{ messageId: elsewhere }, 'not_found'], // a message of another room
      [{ messageId: 999999 }, 'not_found'],
      [{ messageId: -1 }, 'invalid_message_id'],
      [{ messageId: '1 OR 1=1' }, 'invalid_message_id'],
      [{}, 'invalid_message_id'],
      ['7', 'invalid_message_id'],
    ];
    for (const [payload, error] of refusals) {
      const answer = next(alice.socket, 'pop_error');
      alice.socket.emit('pop_bubble', payload);
      const got = await answer;
      assert.equal(got.error, error, JSON.stringify(payload));
      assert.equal(typeof got.message, 'string');
    }
    // Nothing else was deleted: a rejoin still shows Bert's message, and Olga's room is untouched.
    const { history } = await join(bob.socket, room, 'Bert');
    assert.deepEqual(history.map((m) => m.text), ['not yours']);
    const { history: other } = await join(outsider.socket, roomId('5'), 'Olga');
    assert.deepEqual(other.map((m) => m.text), ['other room']);
  });

  test('purge time: a new room takes the join\'s time, a room in use keeps its own, update_purge changes it for all', async () => {
    const room = roomId('6');
    const first = track(await member(svc.origin, 'Pia', room, 60));
    assert.equal(first.joined.purgeMinutes, 60);
    const second = track(await member(svc.origin, 'Pete', room, 10080));
    assert.equal(second.joined.purgeMinutes, 60);

    const updates = [next(first.socket, 'purge_updated'), next(second.socket, 'purge_updated')];
    second.socket.emit('update_purge', { purgeMinutes: 5 });
    for (const u of await Promise.all(updates)) assert.deepEqual(u, { purgeMinutes: 5 });

    for (const bad of [7, '5', 0, null, -5, 1e9]) {
      const refused = next(second.socket, 'purge_error');
      second.socket.emit('update_purge', { purgeMinutes: bad });
      assert.equal((await refused).error, 'invalid_purge_minutes');
    }
    const { joined } = await join(second.socket, room, 'Pete', 30);
    assert.equal(joined.purgeMinutes, 5);
  });

  test('a join that names no valid purge time gets 1440 for a new room', async () => {
    const m = track(await member(svc.origin, 'Nia', roomId('7'), 'soon'));
    assert.equal(m.joined.purgeMinutes, 1440);
  });
});
