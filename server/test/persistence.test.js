'use strict';
// A restart keeps accounts, sessions, room purge times, unexpired messages and counters.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startService } = require('./support/service');
const { postJson, connect, next, join, member, roomId } = require('./support/clients');

test('the store survives a restart', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-restart-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  // One purge minute = 200 ms: a 5-minute room expires in 1 s, a 7-day room stays.
  const env = { VORTELL_DATA_DIR: dataDir, VORTELL_PURGE_MINUTE_MS: '200', VORTELL_PURGE_SWEEP_MS: '60000' };

  let svc = await startService({ env });
  const keep = await member(svc.origin, 'Keeper', roomId('c'), 10080);
  const say = async (m, text) => {
    const got = next(m.socket, 'new_message', (r) => r.text === text);
    m.socket.emit('chat_message', { text });
    return got;
  };
  const kept = [await say(keep, 'first'), await say(keep, 'second')];
  const popped = next(keep.socket, 'bubble_popped');
  keep.socket.emit('pop_bubble', { messageId: kept[0].id });
  await popped;
  await join(keep.socket, roomId('d'), 'Keeper', 5);
  await say(keep, 'short-lived');
  keep.socket.close();
  await svc.stop(); // counters are written on the way down
  await new Promise((r) => setTimeout(r, 1100));

  svc = await startService({ env });
  t.after(() => svc.stop());
  const login = await postJson(svc.origin, '/api/auth/login', { codename: 'keeper', password: 'correct horse' });
  assert.equal(login.status, 200);

  // The cookie from before the restart still signs the connection in.
  const s = await connect(svc.origin, { cookie: keep.cookie });
  t.after(() => s.close());
  const { joined, history } = await join(s, roomId('c'), 'Keeper', 5);
  assert.equal(joined.purgeMinutes, 10080);
  assert.deepEqual(history, [kept[1]]);
  const { history: expired } = await join(s, roomId('d'), 'Keeper');
  assert.deepEqual(expired, []);

  const metrics = await (await fetch(svc.origin + '/api/ecosystem/metrics')).json();
  assert.equal(metrics.lifetime.messages_relayed_total, 3);
  assert.equal(metrics.lifetime.bubbles_popped_total, 1);
  assert.equal(metrics.lifetime.rooms_joined_total, 2);
});
