'use strict';
// Two browsers chatting through the real relay: the road of one message, presence, the crypto
// panel and verify popover, purge changes, and values from peers shown as text.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startChatWorld, joinThroughLoginCard, sendText, messageItems, waitForBubble, waitForSystemLine,
} = require('./support/chat');

describe('two members chat through the relay', () => {
  let world;
  let alice;
  let bob;

  before(async () => {
    world = await startChatWorld({ env: { VORTELL_RATE_UPDATE_PURGE: '50,10' } });
    alice = await world.newMember();
  });
  after(async () => { if (world) await world.close(); });

  it('starts on the login screen with the idle badge and the load-time texts', async () => {
    const page = alice.page;
    assert.equal(await page.isVisible('#login-screen'), true);
    assert.equal(await page.isVisible('#main-layout'), false);
    assert.equal(await page.textContent('#crypto-status'), 'Awaiting quantum entanglement...');
    assert.equal(await page.textContent('#vtsec-fp'), '— — —');
    assert.equal(await page.$eval('#vtsec-badge', (b) => b.classList.contains('vtsec-idle')), true);
    assert.equal(await page.textContent('#cp-ratchet'), 'Send: #0 / Recv: #0');
    assert.equal(await page.$eval('#purge-select', (s) => s.value), '1440');
    assert.equal(await page.textContent('#link-type-select option[value="remote"]'), 'Remote / Public (no tunnel detected)');
  });

  it('creates a room, writing a new secret into the address without a new history entry', async () => {
    const page = alice.page;
    const historyBefore = await page.evaluate(() => history.length);
    await joinThroughLoginCard(page, 'alice', { purge: 10080 });
    const fragment = new URL(page.url()).hash.slice(1);
    assert.match(fragment, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(await page.evaluate(() => history.length), historyBefore);
    assert.equal(await page.textContent('#display-name'), 'alice');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'msg-input', 'wide windows focus the input');
    assert.equal(await page.textContent('#enc-purge'), 'PURGE: 7 DAYS');
    assert.equal(await page.textContent('#cp-participants'), 'alice');
    assert.equal(await page.textContent('#user-count'), '1');
    const session = await page.evaluate(() => ({ ...sessionStorage }));
    assert.deepEqual(session, { vt_username: 'alice', vt_room: await page.evaluate(() => VT.currentRoomId), vt_purge: '10080' });
    assert.equal(await page.evaluate(() => localStorage.getItem('vtglobe_username')), 'alice');
  });

  it('lets a second browser open the link, sign up and join the same room', async () => {
    bob = await world.newMember(alice.page.url());
    await joinThroughLoginCard(bob.page, 'bob');
    assert.equal(await bob.page.evaluate(() => VT.currentRoomId), await alice.page.evaluate(() => VT.currentRoomId));
    assert.equal(await bob.page.textContent('#cp-fingerprint'), await alice.page.textContent('#cp-fingerprint'));
    assert.equal(await bob.page.textContent('#enc-purge'), 'PURGE: 7 DAYS', 'the room keeps its creator\'s purge time');
    await waitForSystemLine(alice.page, 'bob entangled with channel');
    assert.equal(await alice.page.textContent('#user-count'), '2');
    assert.equal(await alice.page.getAttribute('#user-count', 'title'), '2 user(s) entangled');
    assert.equal(await alice.page.textContent('#cp-participants'), 'alice, bob');
  });

  it('delivers texts typed on either side, decrypted on both, own bubbles from the echo', async () => {
    await sendText(alice.page, 'hi bob 👋');
    await waitForBubble(bob.page, 'hi bob 👋');
    await waitForBubble(alice.page, 'hi bob 👋');
    assert.equal(await alice.page.inputValue('#msg-input'), '');
    await sendText(bob.page, 'hello alice — ünïcödé');
    await waitForBubble(alice.page, 'hello alice — ünïcödé');
    await waitForBubble(bob.page, 'hello alice — ünïcödé');

    const fromAlice = (await messageItems(alice.page)).filter((i) => i.bubble);
    const fromBob = (await messageItems(bob.page)).filter((i) => i.bubble);
    assert.deepEqual(fromAlice.map((i) => [i.sender, i.bubble]), [['YOU', 'hi bob 👋'], ['bob', 'hello alice — ünïcödé']]);
    assert.deepEqual(fromBob.map((i) => [i.sender, i.bubble]), [['alice', 'hi bob 👋'], ['YOU', 'hello alice — ünïcödé']]);
    assert.deepEqual(fromAlice.map((i) => i.id), fromBob.map((i) => i.id), 'bubble ids come from the relay');

    const own = await alice.page.$eval('.bubble--sent', (b) => ({ title: b.title, bob: b.style.getPropertyValue('--bob-duration'), badge: b.querySelector('.enc-badge').textContent }));
    assert.equal(own.title, 'Double-tap to pop your bubble · destruction is instant + permanent');
    const seconds = parseFloat(own.bob);
    assert.ok(seconds >= 3.5 && seconds <= 5.5, 'bob duration ' + own.bob);
    assert.equal(own.badge, 'Q-256');
    assert.equal(await alice.page.getAttribute('.bubble--recv', 'title'), 'Double-tap your OWN bubbles to pop them · this one belongs to the sender');
    assert.equal(await alice.page.textContent('#cp-ratchet'), 'Send: #1 / Recv: #1');
  });

  it('ignores blank input', async () => {
    const before = (await messageItems(bob.page)).length;
    await sendText(alice.page, '    ');
    await sendText(alice.page, 'after blanks');
    await waitForBubble(bob.page, 'after blanks');
    assert.equal((await messageItems(bob.page)).length, before + 1);
  });

  it('shows markup in texts and codenames literally', async () => {
    const mallory = await world.newMember(alice.page.url());
    const codename = '<img src=x onerror=pwned=1>';
    await joinThroughLoginCard(mallory.page, codename);
    await waitForSystemLine(alice.page, codename + ' entangled with channel');
    const text = '<b>bold</b><script>window.pwned=2</script>';
    await sendText(mallory.page, text);
    await waitForBubble(alice.page, text);
    const last = (await messageItems(alice.page)).at(-1);
    assert.equal(last.sender, codename);
    assert.equal(await alice.page.$$eval('#messages img, #messages b, #messages script', (els) => els.length), 0);
    assert.equal(await alice.page.evaluate(() => window.pwned), undefined);
    // the verify popover shows the codename as text too
    await alice.page.click('.bubble--recv:last-child .vtsec-verify', { force: true });
    assert.equal(await alice.page.textContent('.vtsec-popover .vtsec-pop-row:nth-of-type(2) .vtsec-pop-value'), codename);
    await alice.page.keyboard.press('Escape');
    await mallory.page.close();
    await waitForSystemLine(alice.page, codename + ' decoherent');
    assert.equal(await alice.page.textContent('#cp-participants'), 'alice, bob');
  });

  it('opens and closes the crypto panel from DETAILS and from the badge', async () => {
    const page = alice.page;
    assert.equal(await page.isVisible('#crypto-panel'), false);
    await page.click('#crypto-panel-btn');
    assert.equal(await page.isVisible('#crypto-panel'), true);
    await page.click('#crypto-panel-btn');
    assert.equal(await page.isVisible('#crypto-panel'), false);
    await page.click('#vtsec-badge');
    assert.equal(await page.isVisible('#crypto-panel'), true);
    assert.equal(await page.textContent('#cp-purge'), '7 DAYS');
    assert.equal(await page.$eval('#cp-purge-select', (s) => s.value), '10080');
    assert.match(await page.textContent('#cp-countdown'), /^\d+h \d+m \d+s$/);
  });

  it('shows a message\'s details in the verify popover without arming a pop', async () => {
    const page = alice.page;
    const ownBubble = page.locator('.bubble--sent').first();
    await ownBubble.locator('.vtsec-verify').click({ force: true }); // bubbles bob without end
    const rows = await page.$$eval('.vtsec-popover .vtsec-pop-row', (rs) => rs.map((r) => [r.children[0].textContent, r.children[1].textContent]));
    const fingerprint = await page.textContent('#cp-fingerprint');
    const map = Object.fromEntries(rows);
    assert.equal(await page.textContent('.vtsec-pop-head span'), '✓ Verified · Q-256-GCM');
    assert.equal(map.Sender, 'You');
    assert.equal(map.Decrypted, '✓ AES-256-GCM');
    assert.equal(map['Ratchet step'], '#0');
    assert.match(map['IV (96b)'], /^[A-Za-z0-9+/=]{16}…$/);
    assert.equal(map['Room key tail'], fingerprint.slice(-12));
    assert.notEqual(map.Sent, '—');
    assert.match(map['Verified at'], /\d{2}.\d{2}.\d{2}/);
    assert.equal(await ownBubble.evaluate((b) => b.style.boxShadow), '', 'the ⓘ click did not arm the bubble');

    // one popover at a time; a click elsewhere closes it, the opening click does not
    await page.locator('.bubble--recv').first().locator('.vtsec-verify').click({ force: true }); // bubbles bob without end
    assert.equal(await page.locator('.vtsec-popover').count(), 1);
    await page.click('.enc-bar');
    assert.equal(await page.locator('.vtsec-popover').count(), 0);
    await ownBubble.locator('.vtsec-verify').click({ force: true }); // bubbles bob without end
    await page.click('.vtsec-pop-close');
    assert.equal(await page.locator('.vtsec-popover').count(), 0);
  });

  it('keeps the message area padding and the badge tail down to 540 px, hiding the tail only below', async () => {
    const page = alice.page;
    const layout = () => page.evaluate(() => ({
      padding: getComputedStyle(document.getElementById('messages')).padding,
      tail: getComputedStyle(document.getElementById('vtsec-fp')).display !== 'none',
      bubbleWidth: getComputedStyle(document.querySelector('.bubble')).maxWidth,
    }));
    const cases = [
      [1280, { padding: '20px', tail: true, bubbleWidth: '70%' }],
      [769, { padding: '20px', tail: true, bubbleWidth: '70%' }],
      [768, { padding: '20px', tail: true, bubbleWidth: '88%' }],
      [540, { padding: '20px', tail: true, bubbleWidth: '88%' }],
      [539, { padding: '20px', tail: false, bubbleWidth: '88%' }],
    ];
    const original = page.viewportSize();
    try {
      for (const [width, expected] of cases) {
        await page.setViewportSize({ width, height: 800 });
        assert.deepEqual(await layout(), expected, 'at ' + width + ' px');
      }
    } finally {
      await page.setViewportSize(original);
    }
  });

  it('changes the purge time for everyone from the crypto panel', async () => {
    await alice.page.selectOption('#cp-purge-select', '60');
    for (const page of [alice.page, bob.page]) {
      await waitForSystemLine(page, 'Purge timer set to 1 HR');
      assert.equal(await page.textContent('#enc-purge'), 'PURGE: 1 HR');
      assert.equal(await page.textContent('#cp-purge'), '1 HR');
    }
    await alice.page.waitForFunction(() => /^59m \d+s$/.test(document.getElementById('cp-countdown').textContent));
  });

  it('writes every purge choice in its short form', async () => {
    const choices = [[5, '5 MIN'], [15, '15 MIN'], [30, '30 MIN'], [360, '6 HR'], [1440, '1 DAY'], [10080, '7 DAYS'], [60, '1 HR']];
    for (const [minutes, text] of choices) {
      await alice.page.selectOption('#cp-purge-select', String(minutes));
      await bob.page.waitForFunction((wanted) => document.querySelector('#messages > :last-child').textContent === wanted,
        'Purge timer set to ' + text, { timeout: 15000 });
      assert.equal(await bob.page.textContent('#enc-purge'), 'PURGE: ' + text);
      assert.equal(await bob.page.$eval('#cp-purge-select', (s) => s.value), String(minutes));
    }
  });

  it('tells the others when a member leaves', async () => {
    await bob.page.close();
    await waitForSystemLine(alice.page, 'bob decoherent');
    assert.equal(await alice.page.textContent('#user-count'), '1');
    assert.equal(await alice.page.textContent('#cp-participants'), 'alice');
  });

  it('left no console errors or uncaught exceptions', () => {
    assert.deepEqual(alice.problems, []);
    assert.deepEqual(bob.problems, []);
  });
});
