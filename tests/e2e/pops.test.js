'use strict';
// Popping: the double tap, pops for everyone, the staggered auto-purge cascade, reduced motion,
// and the rate-limit line.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startChatWorld, joinThroughLoginCard, sendText, messageItems, waitForBubble, waitForSystemLine,
} = require('./support/chat');

const bubbleByText = (page, text) => page.locator('#messages .bubble', { has: page.locator('.text', { hasText: text }) });
const isLit = (locator) => locator.evaluate((b) => b.style.boxShadow !== '' && b.style.borderColor !== '');
// Bubbles bob without end, so clicks skip the wait for a still element.
const tap = (locator) => locator.click({ force: true });

describe('popping bubbles', () => {
  let world;
  let alice;
  let bob;

  before(async () => {
    // one purge minute lasts 100 ms; the sweep itself runs rarely, so a purge change triggers it
    world = await startChatWorld({ env: { VORTELL_PURGE_MINUTE_MS: '100', VORTELL_PURGE_SWEEP_MS: '600000' } });
    alice = await world.newMember();
    await joinThroughLoginCard(alice.page, 'alice');
    bob = await world.newMember(alice.page.url());
    await joinThroughLoginCard(bob.page, 'bob');
  });
  after(async () => { if (world) await world.close(); });

  it('lights a bubble on one tap and lets it go dark after 2000 ms without popping', async () => {
    await sendText(alice.page, 'tap me once');
    await waitForBubble(bob.page, 'tap me once');
    const bubble = bubbleByText(alice.page, 'tap me once');
    await tap(bubble);
    assert.equal(await isLit(bubble), true);
    assert.equal(await bubble.evaluate((b) => b.style.boxShadow), 'rgba(244, 114, 182, 0.5) 0px 0px 30px, rgba(244, 114, 182, 0.2) 0px 0px 60px');
    await alice.page.waitForTimeout(2300);
    assert.equal(await isLit(bubble), false);
    await tap(bubble); // a second tap 2.3 s after the first only lights it again
    assert.equal(await isLit(bubble), true);
    await alice.page.waitForTimeout(2300);
    assert.equal(await bubble.count(), 1);
    assert.equal(await bubbleByText(bob.page, 'tap me once').count(), 1);
  });

  it('pops a bubble for everyone on a double tap, with particles', async () => {
    await sendText(alice.page, 'pop me');
    await waitForBubble(bob.page, 'pop me');
    const bubble = bubbleByText(alice.page, 'pop me');
    await alice.page.evaluate(() => {
      window.particlesSeen = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.className === 'pop-particle') window.particlesSeen += 1;
      }).observe(document.body, { childList: true });
    });
    await tap(bubble);
    await tap(bubble);
    await bubble.waitFor({ state: 'detached' });
    await bubbleByText(bob.page, 'pop me').waitFor({ state: 'detached' });
    assert.equal(await alice.page.evaluate(() => window.particlesSeen), 20);
    await alice.page.waitForFunction(() => document.querySelectorAll('.pop-particle').length === 0);
  });

  it('keeps a bubble lit and on screen when the relay refuses the pop', async () => {
    await sendText(bob.page, 'not yours');
    await waitForBubble(alice.page, 'not yours');
    const warnings = [];
    alice.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    const bubble = bubbleByText(alice.page, 'not yours');
    await tap(bubble);
    await tap(bubble);
    await alice.page.waitForFunction(() => true);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await bubble.count(), 1);
    assert.equal(await isLit(bubble), true);
    assert.ok(warnings.some((w) => w.startsWith('Pop refused for message')), warnings.join('\n'));
  });

  it('removes a popped bubble at once when reduced motion is asked for', async () => {
    await bob.page.emulateMedia({ reducedMotion: 'reduce' });
    await bob.page.reload();
    await waitForBubble(bob.page, 'not yours');
    const bubble = bubbleByText(bob.page, 'not yours');
    await bob.page.evaluate(() => {
      window.removedWhilePopping = null;
      new MutationObserver(() => {
        const el = [...document.querySelectorAll('.bubble--popping')];
        if (el.length) window.removedWhilePopping = false;
      }).observe(document.getElementById('messages'), { subtree: true, attributes: true, childList: true });
    });
    await tap(bubble);
    await tap(bubble);
    await bubble.waitFor({ state: 'detached', timeout: 5000 });
    assert.equal(await bob.page.evaluate(() => window.removedWhilePopping), null, 'never left on screen while popping');
  });

  it('pops the bubbles of an auto-purge one after another, 50 ms apart in list order', async () => {
    const texts = ['p1', 'p2', 'p3', 'p4', 'p5'];
    for (const text of texts) await sendText(alice.page, text);
    await waitForBubble(bob.page, 'p5');
    await waitForBubble(alice.page, 'p5');
    const ids = await alice.page.$$eval('#messages .bubble', (els) => els.map((e) => e.id));
    await alice.page.evaluate(() => {
      window.popStarts = [];
      VT.socket.on('auto_purge', () => { window.purgeAt = performance.now(); });
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target.classList.contains('bubble--popping') && !window.popStarts.some((p) => p.id === r.target.id)) {
            window.popStarts.push({ id: r.target.id, at: performance.now() });
          }
        }
      }).observe(document.getElementById('messages'), { subtree: true, attributeFilter: ['class'] });
    });
    await alice.page.waitForTimeout(600); // every message is now older than 5 "minutes"
    await alice.page.click('#crypto-panel-btn');
    await alice.page.selectOption('#cp-purge-select', '5');
    await alice.page.waitForFunction(() => document.querySelectorAll('#messages .bubble').length === 0, null, { timeout: 10000 });
    await bob.page.waitForFunction(() => document.querySelectorAll('#messages .bubble').length === 0, null, { timeout: 10000 });

    const { popStarts, purgeAt } = await alice.page.evaluate(() => ({ popStarts: window.popStarts, purgeAt: window.purgeAt }));
    assert.deepEqual(popStarts.map((p) => p.id), ids, 'every bubble popped, in list order');
    popStarts.forEach((p, i) => {
      assert.ok(p.at - purgeAt >= i * 50 - 2, `pop ${i} started ${p.at - purgeAt} ms after the event`);
    });
    assert.equal(await alice.page.textContent('#enc-purge'), 'PURGE: 5 MIN');
    await waitForSystemLine(alice.page, 'Purge timer set to 5 MIN');
  });

  it('keeps the stagger slot of a bubble that is already gone', async () => {
    await alice.page.evaluate(() => {
      window.popStarts = [];
      for (const id of ['x1', 'x2', 'x3']) VT.addBubbleToDOM({ id, sender: 'bob', text: 'bubble ' + id });
      document.getElementById('msg-x2').remove();
    });
    // the relay's own event, as the client receives it
    await alice.page.evaluate(() => {
      window.purgeAt = performance.now();
      VT.socket.listeners('auto_purge').forEach((fn) => fn({ messageIds: ['x1', 'x2', 'x3'] }));
    });
    await alice.page.waitForFunction(() => window.popStarts.length === 2);
    const { popStarts, purgeAt } = await alice.page.evaluate(() => ({ popStarts: window.popStarts, purgeAt: window.purgeAt }));
    assert.deepEqual(popStarts.map((p) => p.id), ['msg-x1', 'msg-x3']);
    assert.ok(popStarts[1].at - purgeAt >= 98, 'the third pop waits two slots');
    await alice.page.waitForFunction(() => document.querySelectorAll('#messages .bubble').length === 0);
  });

  it('shows the rate-limit line when the relay refuses an event for its rate', async () => {
    const items = await messageItems(alice.page);
    await alice.page.evaluate(() => {
      for (let i = 0; i < 30; i++) VT.socket.emit('update_purge', { purgeMinutes: 5 });
    });
    await waitForSystemLine(alice.page, 'Slow down — update_purge rate-limited. Try again in a moment.');
    assert.ok((await messageItems(alice.page)).length > items.length);
  });

  it('left no console errors or uncaught exceptions', () => {
    assert.deepEqual(alice.problems, []);
    assert.deepEqual(bob.problems, []);
  });
});
