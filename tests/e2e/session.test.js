'use strict';
// Staying in a room across reloads and dropped connections, and leaving it cleanly: restore from
// the address's secret, a member whose counter starts again, history sent again after a
// reconnection, refused joins, sign-out.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startChatWorld, joinThroughLoginCard, sendText, messageItems, waitForBubble, waitForSystemLine, chatIsShowing,
  signUpOverHttp, PASSWORD,
} = require('./support/chat');

const FAILED = 'A message could not be decrypted (key mismatch or tampering).';
const bubbles = async (page) => (await messageItems(page)).filter((i) => i.bubble).map((i) => i.bubble);
const systemLines = async (page) => (await messageItems(page)).filter((i) => i.system).map((i) => i.system);

// Drops the page's WebSocket the way a network failure would.
const dropConnection = (page) => page.evaluate(() => VT.socket.io.engine.close());

describe('session across reloads and reconnections', () => {
  let world;
  let alice;
  let bob;

  before(async () => {
    world = await startChatWorld();
    alice = await world.newMember();
    await joinThroughLoginCard(alice.page, 'alice');
    bob = await world.newMember(alice.page.url());
    await joinThroughLoginCard(bob.page, 'bob');
    for (const text of ['one from bob', 'two from bob']) {
      await sendText(bob.page, text);
      await waitForBubble(alice.page, text);
    }
    await sendText(alice.page, 'one from alice');
    await waitForBubble(bob.page, 'one from alice');
  });
  after(async () => { if (world) await world.close(); });

  it('keeps a reloaded member in the room, reading history and sending with a counter from 0', async () => {
    await bob.page.evaluate(() => { sessionStorage.setItem('probe', 'x'); });
    await bob.page.reload();
    // the login screen never shows: the restore switches screens before the relay answers
    assert.equal(await bob.page.evaluate(() => document.getElementById('login-screen').style.display), 'none');
    await waitForBubble(bob.page, 'one from alice');
    assert.deepEqual(await bubbles(bob.page), ['one from bob', 'two from bob', 'one from alice']);
    assert.equal(await bob.page.textContent('#cp-ratchet'), 'Send: #0 / Recv: #2');

    await sendText(bob.page, 'bob after reload');
    await waitForBubble(alice.page, 'bob after reload');
    await waitForBubble(bob.page, 'bob after reload');
    await sendText(bob.page, 'and again');
    await waitForBubble(alice.page, 'and again');
    assert.ok(!(await systemLines(alice.page)).includes(FAILED));
    assert.ok(!(await systemLines(bob.page)).includes(FAILED));
    assert.deepEqual(await bubbles(alice.page), ['one from bob', 'two from bob', 'one from alice', 'bob after reload', 'and again']);
  });

  it('rebuilds the view cleanly from the history the relay sends after a dropped connection', async () => {
    const before = await messageItems(alice.page);
    const rowBefore = await alice.page.textContent('#cp-ratchet');
    await dropConnection(alice.page);
    await alice.page.waitForSelector('#reconnect-banner', { state: 'visible' });
    assert.equal(await alice.page.textContent('#reconnect-banner'), 'Reconnecting to quantum relay...');
    await alice.page.waitForSelector('#reconnect-banner', { state: 'hidden', timeout: 15000 });
    await alice.page.waitForFunction((count) => document.querySelectorAll('#messages .bubble').length === count
      && !document.querySelector('#messages .system-message'), before.filter((i) => i.bubble).length);
    const after = await messageItems(alice.page);
    assert.deepEqual(after, before.filter((i) => i.bubble), 'same bubbles, same ids; system lines emptied with the history');
    assert.equal(await alice.page.textContent('#cp-ratchet'), rowBefore, 'no chain moved to redraw');

    await sendText(alice.page, 'alice after reconnect');
    await waitForBubble(bob.page, 'alice after reconnect');
    await waitForBubble(alice.page, 'alice after reconnect');
  });

  it('reconnects at once when a hidden tab becomes visible again', async () => {
    const page = alice.page;
    await page.evaluate(() => {
      window.connectAttempts = 0;
      VT.socket.io.on('reconnect_attempt', () => { window.connectAttempts += 1; });
      VT.socket.io.reconnectionDelay(60000); // the library alone would wait a minute
      VT.socket.io.reconnectionDelayMax(60000);
    });
    await dropConnection(page);
    await page.waitForSelector('#reconnect-banner', { state: 'visible' });
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await page.waitForSelector('#reconnect-banner', { state: 'hidden', timeout: 5000 });
    await page.evaluate(() => { VT.socket.io.reconnectionDelay(1000); VT.socket.io.reconnectionDelayMax(5000); });
  });

  it('returns to the login screen when a restored page has no room secret in its address', async () => {
    const { page } = await world.newMember(alice.page.url());
    await joinThroughLoginCard(page, 'carol');
    await page.goto(world.service.origin + '/#tooShortForASecret'); // same document: only the fragment changes
    await page.reload();
    await page.waitForFunction(() => document.getElementById('login-screen').style.display !== 'none');
    assert.equal(await page.evaluate(chatIsShowing), false);
    assert.match(await page.textContent('#crypto-status'), /^Could not restore the room: /);
    assert.equal(await page.$eval('#crypto-status', (s) => s.style.color), 'rgb(244, 114, 182)');
    assert.deepEqual(await page.evaluate(() => ({ ...sessionStorage })), {});
    assert.equal(await page.inputValue('#username-input'), 'carol');
    await page.close();
  });

  it('returns to the login screen with the relay\'s reason when it refuses the restored join', async () => {
    const member = await world.newMember(alice.page.url());
    await joinThroughLoginCard(member.page, 'dave');
    await member.context.clearCookies(); // the session has ended
    await member.page.reload();
    await member.page.waitForFunction(() => /^Sign in before joining/.test(document.getElementById('crypto-status').textContent));
    assert.equal(await member.page.evaluate(chatIsShowing), false);
    assert.equal(await member.page.$eval('#crypto-status', (s) => s.style.color), 'rgb(244, 114, 182)');
    assert.deepEqual(await member.page.evaluate(() => ({ ...sessionStorage })), {});
    // signing in again from the same address enters the same room
    await joinThroughLoginCard(member.page, 'dave');
    assert.equal(await member.page.evaluate(() => VT.currentRoomId), await alice.page.evaluate(() => VT.currentRoomId));
    await member.page.close();
  });

  it('after the relay closes the connection, waits for a tap on the banner, then handles the refused rejoin', async () => {
    // an account whose password is reset elsewhere: the relay closes its connections
    const { recoveryCode } = await signUpOverHttp(world.service.origin, 'erin');
    const member = await world.newMember(alice.page.url());
    await joinThroughLoginCard(member.page, 'erin');
    const reset = await fetch(world.service.origin + '/api/auth/recover', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ codename: 'erin', recovery_code: recoveryCode, new_password: 'a brand new password' }),
    });
    assert.equal(reset.status, 200);
    await waitForSystemLine(member.page, 'Server closed the connection. Tap the reconnect banner to retry.');
    await member.page.waitForSelector('#reconnect-banner', { state: 'visible' });
    await member.page.waitForTimeout(3000);
    assert.equal(await member.page.evaluate(() => VT.socket.connected), false, 'no automatic reconnection');
    assert.equal(await member.page.isVisible('#reconnect-banner'), true);

    await member.page.click('#reconnect-banner');
    // the session ended with the reset: the relay refuses the rejoin and the page returns to the login card
    await member.page.waitForFunction(() => /^Sign in before joining/.test(document.getElementById('crypto-status').textContent));
    assert.equal(await member.page.evaluate(chatIsShowing), false);
    assert.equal(await member.page.isVisible('#reconnect-banner'), false);
    assert.deepEqual(await member.page.evaluate(() => ({ ...sessionStorage })), {});
    await member.page.close();
  });

  it('says so when the relay does not answer a join within 10 s, and still opens a late answer', async () => {
    const member = await world.newMember(alice.page.url(), { viewport: { width: 700, height: 800 } });
    let heldJoin = null;
    let toRelay = null;
    await member.page.routeWebSocket(/\/socket\.io\//, (ws) => {
      const relay = ws.connectToServer();
      ws.onMessage((frame) => {
        if (heldJoin === null && typeof frame === 'string' && frame.startsWith('42["join_room"')) {
          heldJoin = frame;
          toRelay = relay;
          return;
        }
        relay.send(frame);
      });
      relay.onMessage((frame) => ws.send(frame));
    });
    await member.page.reload();
    const { page } = member;
    await page.fill('#username-input', 'frank');
    await page.fill('#password-input', PASSWORD);
    await page.fill('#password-confirm-input', PASSWORD);
    page.on('dialog', (d) => d.accept().catch(() => {}));
    await page.click('#join-btn');
    await page.waitForSelector('#recovery-display-overlay:not([hidden])');
    await page.check('#recovery-ack');
    await page.click('#recovery-continue-btn');
    await page.waitForFunction(() => document.getElementById('crypto-status').textContent === 'Entangling with relay...');
    const started = Date.now();
    await page.waitForFunction(() => document.getElementById('crypto-status').textContent === 'Entanglement timeout. Check quantum relay.',
      null, { timeout: 15000 });
    assert.ok(Date.now() - started >= 9000, 'the timeout text waits about 10 s');
    assert.equal(await page.$eval('#crypto-status', (s) => s.style.color), 'rgb(244, 114, 182)');
    assert.equal(await page.evaluate(chatIsShowing), false);

    toRelay.send(heldJoin); // the answer comes late
    await page.waitForFunction(chatIsShowing);
    assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.id), 'msg-input',
      'a window 768 px wide or narrower leaves the focus alone');
    await member.page.close();
  });

  it('signs out without rejoining on later connections', async () => {
    const page = bob.page;
    await page.click('#logout-btn');
    assert.equal(await page.isVisible('#login-screen'), true);
    assert.equal(await page.evaluate(chatIsShowing), false);
    assert.deepEqual(await page.evaluate(() => ({ session: { ...sessionStorage }, codename: localStorage.getItem('vtglobe_username'), user: VT.username, room: VT.currentRoomId })),
      { session: { probe: 'x' }, codename: null, user: '', room: '' });
    assert.equal(await page.$$eval('#messages > *', (m) => m.length), 0);
    assert.equal(await page.textContent('#cp-ratchet'), 'Send: #0 / Recv: #0');

    // messages of the left room are not drawn, and a dropped connection neither shows the banner nor rejoins
    await sendText(alice.page, 'after bob left');
    await waitForBubble(alice.page, 'after bob left');
    await dropConnection(page);
    await page.waitForFunction(() => VT.socket.connected, null, { timeout: 15000 });
    assert.equal(await page.$('#reconnect-banner'), null);
    assert.equal(await page.$$eval('#messages > *', (m) => m.length), 0);
    await waitForSystemLine(alice.page, 'bob decoherent');
  });

  it('left no console errors or uncaught exceptions', () => {
    assert.deepEqual(alice.problems, []);
    assert.deepEqual(bob.problems, []);
  });
});
