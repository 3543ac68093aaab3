'use strict';
// The purge sweep: messages older than the room's purge time go, and the room hears which.
// One purge minute lasts 40 ms here, so a 5-minute room expires in 200 ms.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./support/service');
const { next, collect, join, member, roomId } = require('./support/clients');

test('the sweep deletes expired messages, sends their ids in auto_purge, and only for their room', async (t) => {
  const svc = await startService({ env: { VORTELL_PURGE_MINUTE_MS: '40', VORTELL_PURGE_SWEEP_MS: '50' } });
  const sockets = [];
  t.after(async () => { for (const s of sockets) s.close(); await svc.stop(); });

  const fast = await member(svc.origin, 'Quick', roomId('e'), 5); // 200 ms
  const slow = await member(svc.origin, 'Steady', roomId('f'), 1440); // an hour of test time
  sockets.push(fast.socket, slow.socket);

  const say = async (m, text) => {
    const got = next(m.socket, 'new_message', (r) => r.text === text);
    m.socket.emit('chat_message', { text });
    return (await got).id;
  };
  const ids = [await say(fast, 'one'), await say(fast, 'two')];
  const kept = await say(slow, 'stays');

  // The two may expire in one sweep or in two, depending on how far apart they were sent.
  const purged = [];
  while (purged.length < ids.length) purged.push(...(await next(fast.socket, 'auto_purge', () => true, 2000)).messageIds);
  assert.deepEqual(purged, ids);
  const { history } = await join(fast.socket, roomId('e'), 'Quick', 5);
  assert.deepEqual(history, []);

  const slowEvents = await collect(slow.socket, 200);
  assert.deepEqual(slowEvents.filter((e) => e.event === 'auto_purge'), []);
  const { history: slowHistory } = await join(slow.socket, roomId('f'), 'Steady');
  assert.deepEqual(slowHistory.map((m) => m.id), [kept]);

  // Shortening a room's time applies to the messages already there.
  const shortened = next(slow.socket, 'auto_purge', () => true, 2000);
  slow.socket.emit('update_purge', { purgeMinutes: 5 });
  assert.deepEqual(await shortened, { messageIds: [kept] });
});
