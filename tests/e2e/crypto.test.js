'use strict';
// The page's cryptography against an independent implementation on Node's Web Crypto: room id,
// fingerprint and envelope of a fixed secret; out-of-order delivery, the skip limit, cache
// eviction, sender binding, the legacy form and tampering, with a Node peer on the real relay.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startChatWorld, joinThroughLoginCard, sendText, messageItems, connectPeer } = require('./support/chat');
const { roomFromSecret, SenderChain, sealLegacy } = require('./support/reference-ratchet');

const SECRET = Buffer.from(Array.from({ length: 32 }, (_, i) => i)).toString('base64url');
const FAILED = 'A message could not be decrypted (key mismatch or tampering).';
const MAX_SKIP = 1000;
const MAX_SKIPPED_KEYS = 5000;

describe('room keys and ratchet match an independent implementation', () => {
  let world;
  let page;
  let problems;
  let room;
  let carol;
  let carolChain;
  let aliceChain;

  // Sends an envelope from the Node peer and waits until the page has drawn one more item.
  async function deliver(text) {
    const before = await page.$$eval('#messages > *', (items) => items.length);
    carol.send(text);
    await page.waitForFunction((count) => document.querySelectorAll('#messages > *').length > count, before);
    return (await messageItems(page)).at(-1);
  }
  const ratchetRow = () => page.textContent('#cp-ratchet');

  before(async () => {
    world = await startChatWorld({ env: { VORTELL_RATE_CHAT_MESSAGE: '1000,1000' } });
    room = await roomFromSecret(SECRET);
    ({ page, problems } = await world.newMember(world.service.origin + '/#' + SECRET));
    await joinThroughLoginCard(page, 'alice');
    carol = await connectPeer(world.service.origin, 'carol', room.roomId);
    carolChain = new SenderChain(room.base, 'carol');
    aliceChain = new SenderChain(room.base, 'alice');
  });

  after(async () => {
    if (carol) carol.close();
    if (world) await world.close();
  });

  it('derives the room id and fingerprint of the secret in the address', async () => {
    assert.equal(await page.evaluate(() => VT.currentRoomId), room.roomId);
    assert.equal(await page.textContent('#cp-fingerprint'), room.fingerprint);
    assert.equal(await page.textContent('#vtsec-fp'), room.fingerprint.slice(-8));
    assert.equal(await page.$eval('#vtsec-badge', (b) => b.classList.contains('vtsec-idle')), false);
    assert.equal(page.url().split('#')[1], SECRET);
  });

  it('seals a typed text as the envelope {ct, iv, n, s} that the reference opens', async () => {
    const text = 'héllo wörld 👋 <b>日本</b>';
    await sendText(page, text);
    const record = await carol.nextMessage((r) => r.sender === 'alice');
    const env = JSON.parse(record.text);
    assert.deepEqual(Object.keys(env), ['ct', 'iv', 'n', 's']);
    assert.equal(record.text, JSON.stringify(env), 'serialised without white space');
    assert.equal(env.n, 0);
    assert.equal(env.s, 'alice');
    assert.equal(Buffer.from(env.iv, 'base64').length, 12);
    assert.match(env.ct, /^[A-Za-z0-9+/]+=*$/);
    assert.equal(await aliceChain.open(record.text), text);
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #1');
  });

  it('opens messages 0, 1, 2 of one sender delivered as 2, 0, 1', async () => {
    for (const [n, text] of [[2, 'two'], [0, 'zero'], [1, 'one']]) {
      const item = await deliver(await carolChain.seal(n, text));
      assert.deepEqual(item.bubble, text);
      assert.equal(item.sender, 'carol');
    }
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #3');
  });

  it('refuses a message more than 1000 steps ahead and still opens one exactly 1000 ahead', async () => {
    assert.deepEqual(await deliver(await carolChain.seal(3 + MAX_SKIP + 1, 'too far')), { system: FAILED });
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #3', 'a refused skip leaves the chain');
    assert.equal((await deliver(await carolChain.seal(3 + MAX_SKIP, 'far'))).bubble, 'far');
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #' + (3 + MAX_SKIP + 1));
  });

  it('evicts the oldest skipped keys beyond 5000, and an evicted message no longer opens', async () => {
    // Cached so far, oldest first: carol 3..1002. Jump ahead in steps of 1000 until 5000 keys wait,
    // then 1000 more (evicting 3..1002) and one more (evicting 1004, the next oldest).
    let head = 3 + MAX_SKIP + 1;
    let cached = MAX_SKIP;
    const jump = async (ahead) => {
      const n = head + ahead;
      assert.equal((await deliver(await carolChain.seal(n, 'jump ' + n))).bubble, 'jump ' + n);
      cached += ahead;
      head = n + 1;
    };
    while (cached < MAX_SKIPPED_KEYS) await jump(Math.min(MAX_SKIP, MAX_SKIPPED_KEYS - cached));
    await jump(MAX_SKIP);
    await jump(1);
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #' + head);
    assert.deepEqual(await deliver(await carolChain.seal(1004, 'evicted')), { system: FAILED });
    assert.equal((await deliver(await carolChain.seal(1005, 'still cached'))).bubble, 'still cached');
    assert.equal(await ratchetRow(), 'Send: #1 / Recv: #' + head, 'a cached key does not move the chain');
  });

  it('keeps reading a sender whose counter starts again at 0 (a reload)', async () => {
    for (const [n, text] of [[0, 'restarted 0'], [1, 'restarted 1'], [2, 'restarted 2']]) {
      assert.equal((await deliver(await carolChain.seal(n, text))).bubble, text);
    }
  });

  it('opens two messages of one sender that arrive in the same instant, in order', async () => {
    const before = await page.$$eval('#messages > *', (items) => items.length);
    carol.send(await carolChain.seal(3, 'same instant 3'));
    carol.send(await carolChain.seal(4, 'same instant 4'));
    await page.waitForFunction((count) => document.querySelectorAll('#messages > *').length >= count + 2, before);
    assert.deepEqual((await messageItems(page)).slice(-2).map((i) => i.bubble), ['same instant 3', 'same instant 4']);
  });

  it('refuses an envelope whose s names another member than the relay-given sender', async () => {
    // carol seals with alice's chain at alice's next step and claims to be alice
    assert.deepEqual(await deliver(await aliceChain.seal(1, 'forged', 'alice')), { system: FAILED });
    // alice's own chain did not move: her next message still opens
    await sendText(page, 'alice again');
    await page.waitForFunction(() => [...document.querySelectorAll('.bubble--sent .text')].some((e) => e.textContent === 'alice again'));
  });

  it('opens the legacy two-part form without touching the ratchet, and never shows a non-payload', async () => {
    const rowBefore = await ratchetRow();
    assert.equal((await deliver(await sealLegacy(room.base, 'from the old days'))).bubble, 'from the old days');
    assert.equal(await ratchetRow(), rowBefore);
    assert.deepEqual(await deliver('abc'), { system: FAILED });
    assert.deepEqual(await deliver(':abc'), { system: FAILED });
  });

  it('fails authentication on a changed bit of ct or iv', async () => {
    // carol's restarted sequence stands at 5: steps 5 and 6 carry the tampered copies
    for (const [n, member] of [[5, 'ct'], [6, 'iv']]) {
      const env = JSON.parse(await carolChain.seal(n, 'tampered ' + member));
      const bytes = Buffer.from(env[member], 'base64');
      bytes[0] ^= 1;
      env[member] = bytes.toString('base64');
      assert.deepEqual(await deliver(JSON.stringify(env)), { system: FAILED });
    }
  });

  it('exposes exactly the fifteen VT members and no key material, also not to renderers', async () => {
    const shape = await page.evaluate(() => ({
      keys: Object.keys(VT),
      own: Object.getOwnPropertyNames(VT),
      cryptoKeys: Object.keys(VT).filter((k) => VT[k] instanceof CryptoKey),
      frozen: Object.isFrozen(VT),
    }));
    const expected = ['socket', 'username', 'currentRoomId', 'encryptText', 'decryptText', 'addBubbleToDOM',
      'addSystemMessage', 'scrollToBottom', 'renderIncomingMessage', 'messagesContainer', 'renderers',
      'registerRenderer', 'popBubble', 'spawnParticles', 'playPopSound'];
    assert.deepEqual([...shape.keys].sort(), [...expected].sort());
    assert.deepEqual([...shape.own].sort(), [...expected].sort());
    assert.deepEqual(shape.cryptoKeys, []);
    assert.equal(shape.frozen, true);

    // A module's renderer for ordinary texts: it decrypts through VT with the context's key handle.
    await page.evaluate(() => {
      window.rendererSaw = [];
      VT.registerRenderer('text', async (record, ctx) => {
        const plain = await VT.decryptText(record.text, ctx.encHKDF);
        window.rendererSaw.push({ isKey: ctx.encHKDF instanceof CryptoKey, plain, animate: ctx.animate, isSelf: ctx.isSelf });
        if (plain === null) throw new Error('not mine to draw');
        VT.addBubbleToDOM(Object.assign({}, record, { text: 'module: ' + plain }), ctx.animate, ctx.isSelf);
      });
    });
    assert.equal((await deliver(await carolChain.seal(7, 'via module'))).bubble, 'module: via module');
    // the sender binding holds in the module path too: the renderer gets null, the core shows the failure line
    assert.deepEqual(await deliver(await aliceChain.seal(2, 'forged again', 'alice')), { system: FAILED });
    const saw = await page.evaluate(() => window.rendererSaw);
    assert.deepEqual(saw, [
      { isKey: false, plain: 'via module', animate: true, isSelf: false },
      { isKey: false, plain: null, animate: true, isSelf: false },
    ]);
    // a handle kept after its renderer call opens nothing
    const late = await page.evaluate(async (envelope) => {
      let kept;
      VT.registerRenderer('text', async (record, ctx) => { kept = ctx.encHKDF; throw new Error('fall through'); });
      await VT.renderIncomingMessage({ id: 'probe', sender: 'carol', text: envelope }, false);
      return VT.decryptText(envelope, kept);
    }, await carolChain.seal(8, 'late'));
    assert.equal(late, null);
  });

  it('left no console errors or uncaught exceptions', () => {
    assert.deepEqual(problems, []);
  });
});
