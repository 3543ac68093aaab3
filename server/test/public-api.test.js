'use strict';
// The public read-only API: public URL, fee quote, swap configuration, lifetime counters.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('./support/service');
const { connect, next, member, roomId } = require('./support/clients');

const getJson = async (origin, p) => {
  const res = await fetch(origin + p);
  return { status: res.status, body: await res.json(), headers: res.headers };
};

const EVM = '0x' + 'ab'.repeat(20);
const SOL = '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU';

test('unconfigured: no public URL, no fee, no solver', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  assert.deepEqual((await getJson(svc.origin, '/api/tunnel-url')).body, { url: null });
  // A fee percent with nowhere to send it is not charged: the recipient gets everything.
  assert.deepEqual((await getJson(svc.origin, '/api/fee?amount=2.5')).body,
    { feePercent: 0, feeAmount: 0, netAmount: 2.5, feeWallets: { evm: '', solana: '' } });
  assert.deepEqual((await getJson(svc.origin, '/api/swap/config')).body, { solver_pub_hex: null, solver_count: 0 });
});

test('configured: public URL without trailing slash, fee split by the percent, solver key', async (t) => {
  const svc = await startService({
    env: {
      VORTELL_PUBLIC_URL: 'https://chat.example.org/',
      VORTELL_FEE_PERCENT: '1',
      VORTELL_FEE_WALLET_EVM: EVM,
      VORTELL_FEE_WALLET_SOLANA: SOL,
      VORTELL_SWAP_SOLVER_PUB_HEX: 'cd'.repeat(32),
      VORTELL_SWAP_SOLVER_COUNT: '3',
    },
  });
  t.after(() => svc.stop());
  const tunnel = await getJson(svc.origin, '/api/tunnel-url');
  assert.deepEqual(tunnel.body, { url: 'https://chat.example.org' });
  assert.equal(tunnel.headers.get('cache-control'), 'no-store');

  const quotes = [
    ['1', 0.01, 0.99],
    ['0.3', 0.003, 0.297],
    ['1e-7', 0.000000001, 0.000000099],
    ['0', 0, 0],
  ];
  for (const [amount, fee, net] of quotes) {
    const { status, body } = await getJson(svc.origin, `/api/fee?amount=${amount}`);
    assert.equal(status, 200, amount);
    assert.deepEqual(body, { feePercent: 1, feeAmount: fee, netAmount: net, feeWallets: { evm: EVM, solana: SOL } });
  }
  for (const amount of ['', 'abc', '-1', '1,5', 'Infinity', '1e400', '0x10', '1e16']) {
    const { status, body } = await getJson(svc.origin, `/api/fee?amount=${encodeURIComponent(amount)}`);
    assert.equal(status, 400, amount);
    assert.equal(body.error, 'invalid_amount');
  }
  assert.deepEqual((await getJson(svc.origin, '/api/swap/config')).body, { solver_pub_hex: 'cd'.repeat(32), solver_count: 3 });

  // Pages served through the public URL may open the relay; other sites may not.
  (await connect(svc.origin, { headers: { origin: 'https://chat.example.org' } })).close();
  await assert.rejects(connect(svc.origin, { headers: { origin: 'https://chat.example.org.evil.example' } }));

  const ws = await fetch(svc.origin + '/socket.io/socket.io.js');
  assert.equal(ws.status, 200);
  assert.match(ws.headers.get('content-type'), /javascript/);
  const missing = await getJson(svc.origin, '/api/nothing-here');
  assert.deepEqual([missing.status, missing.body.error], [404, 'not_found']);
});

test('counters: bumped per event, published only as flushed snapshots, answer cached', async (t) => {
  const svc = await startService({
    env: { VORTELL_METRICS_FLUSH_MS: '300', VORTELL_METRICS_CACHE_MS: '0', VORTELL_PURGE_MINUTE_MS: '60', VORTELL_PURGE_SWEEP_MS: '50' },
  });
  t.after(() => svc.stop());
  const lifetime = async () => (await getJson(svc.origin, '/api/ecosystem/metrics')).body.lifetime;
  const first = await getJson(svc.origin, '/api/ecosystem/metrics');
  assert.deepEqual(Object.values(first.body.lifetime), Array(9).fill(0));
  assert.ok(!Number.isNaN(Date.parse(first.body.meta.served_at)));

  const a = await member(svc.origin, 'Counter', roomId('8'), 5); // 300 ms purge
  t.after(() => a.socket.close());
  const say = async (text) => {
    const got = next(a.socket, 'new_message', (r) => r.text === text);
    a.socket.emit('chat_message', { text });
    return (await got).id;
  };
  const popId = await say('12345');
  await say('1234567890');
  const popped = next(a.socket, 'bubble_popped');
  a.socket.emit('pop_bubble', { messageId: popId });
  await popped;
  const gift = next(a.socket, 'gift_received');
  a.socket.emit('send_gift', { kind: 'rocket' });
  await gift;
  await next(a.socket, 'auto_purge', () => true, 2000);

  await new Promise((r) => setTimeout(r, 700)); // past a flush
  assert.deepEqual(await lifetime(), {
    rooms_joined_total: 1,
    messages_relayed_total: 2,
    bytes_relayed_total: 15,
    messages_purged_total: 2,
    bytes_purged_total: 15,
    photos_relayed_total: 0,
    gifts_sent_total: 1,
    bubbles_popped_total: 1,
    rooms_expired_total: 1,
  });
});

test('the metrics answer is reused for the cache time', async (t) => {
  const svc = await startService({ env: { VORTELL_METRICS_FLUSH_MS: '50', VORTELL_METRICS_CACHE_MS: '60000' } });
  t.after(() => svc.stop());
  const before = (await getJson(svc.origin, '/api/ecosystem/metrics')).body;
  const a = await member(svc.origin, 'Cached', roomId('7'));
  t.after(() => a.socket.close());
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual((await getJson(svc.origin, '/api/ecosystem/metrics')).body, before);
});
