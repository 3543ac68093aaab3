'use strict';
// Contacts with per-contact rooms and the chat screen's sharing, in real browsers against the
// real relay: a contact's room is one room for both sides, choosing a contact from inside a room
// lands in the contact's room, and the copy buttons put the share link on the clipboard.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startService } = require('../../server/test/support/service.js');
const { launchBrowser } = require('./support/browser');
const {
  openPage, joinThroughLoginCard, sendText, waitForBubble, waitForSystemLine, messageItems, chatIsShowing,
} = require('./support/chat');

const CLIPBOARD = ['clipboard-read', 'clipboard-write'];

function roomIdOf(secretText) {
  const ikm = Buffer.from(secretText, 'base64url');
  return Buffer.from(crypto.hkdfSync('sha256', ikm, Buffer.alloc(32), 'vtglobe-room-id-v1', 32)).toString('hex');
}

function createWorld(env) {
  const world = { contexts: [] };
  world.start = async () => {
    world.service = await startService({ env });
    world.browser = await launchBrowser();
  };
  world.member = async (url = world.service.origin + '/', contextOptions = { permissions: CLIPBOARD }) => {
    const context = await world.browser.newContext(contextOptions);
    world.contexts.push(context);
    const opened = await openPage(context, url);
    // Prompts are answered from a queue; an empty queue cancels.
    const promptAnswers = [];
    const prompts = [];
    opened.page.on('dialog', (dialog) => {
      if (dialog.type() !== 'prompt') return;
      prompts.push(dialog.message());
      const answer = promptAnswers.shift();
      (answer === undefined ? dialog.dismiss() : dialog.accept(answer)).catch(() => {});
    });
    return { context, ...opened, prompts, answerPrompt: (...answers) => promptAnswers.push(...answers) };
  };
  world.stop = async () => {
    for (const context of world.contexts) await context.close().catch(() => {});
    if (world.browser) await world.browser.close().catch(() => {});
    if (world.service) await world.service.stop();
  };
  return world;
}

const storedFriends = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vtglobe_friends')));
const friendNames = (page) => page.$$eval('#friend-list .friend-item .friend-name', (els) => els.map((el) => el.textContent));
const clipboardText = (page) => page.evaluate(() => navigator.clipboard.readText());

async function waitForRoomJoined(page) {
  await page.waitForFunction(() => document.getElementById('main-layout').style.display === 'flex'
    && document.getElementById('enc-purge').textContent !== 'PURGE: --', null, { timeout: 15000 });
}

// Clicks the button and returns its label right after the copy and once its 2000 ms are over.
async function copyLabels(page, selector) {
  await page.click(selector);
  await page.waitForFunction((sel) => document.querySelector(sel).textContent.startsWith('COPIED'), selector);
  const during = await page.textContent(selector);
  const startedAt = Date.now();
  await page.waitForFunction((sel) => !document.querySelector(sel).textContent.startsWith('COPIED'), selector, { timeout: 5000 });
  return { during, after: await page.textContent(selector), heldMs: Date.now() - startedAt };
}

describe('contacts and per-contact rooms', () => {
  const world = createWorld();
  let alice;
  let firstRoom;

  before(async () => {
    await world.start();
    alice = await world.member();
    await joinThroughLoginCard(alice.page, 'alice');
    firstRoom = await alice.page.evaluate(() => VT.currentRoomId);
    await sendText(alice.page, 'in the first room');
    await waitForBubble(alice.page, 'in the first room');
  });
  after(() => world.stop());

  it('adds contacts by prompt; cancel, empty and blank answers change nothing', async () => {
    const { page } = alice;
    assert.equal(await page.textContent('#sidebar .sidebar-title'), 'CONTACTS');
    assert.deepEqual(await friendNames(page), []);
    alice.answerPrompt('bob');
    await page.click('#add-friend-btn');
    await page.waitForFunction(() => document.querySelectorAll('#friend-list .friend-item').length === 1);
    assert.deepEqual(alice.prompts, ['Enter contact codename:']);
    assert.deepEqual(await storedFriends(page), [{ name: 'bob', key: null }]);
    assert.equal(await page.textContent('#friend-list .friend-item .copy-friend-link'), 'LINK');

    for (const answer of [undefined, '', '   ']) {
      if (answer !== undefined) alice.answerPrompt(answer);
      await page.click('#add-friend-btn');
    }
    assert.equal(alice.prompts.length, 4);
    assert.deepEqual(await storedFriends(page), [{ name: 'bob', key: null }]);

    alice.answerPrompt('<b>twin</b> ', '<b>twin</b> ');
    await page.click('#add-friend-btn');
    await page.click('#add-friend-btn');
    await page.waitForFunction(() => document.querySelectorAll('#friend-list .friend-item').length === 3);
    assert.deepEqual(await friendNames(page), ['bob', '<b>twin</b> ', '<b>twin</b> '], 'names are kept as typed and shown as text');
    assert.equal(await page.$$eval('#friend-list b', (els) => els.length), 0);
  });

  it('LINK creates the contact\'s key once and copies the local link, confirming for 2000 ms', async () => {
    const { page } = alice;
    const link = '#friend-list .friend-item:nth-child(1) .copy-friend-link';
    const labels = await copyLabels(page, link);
    assert.equal(labels.during, 'COPIED!');
    assert.equal(labels.after, 'LINK');
    assert.ok(labels.heldMs > 1500 && labels.heldMs < 3500, 'held ' + labels.heldMs + ' ms');
    const [bob] = await storedFriends(page);
    assert.match(bob.key, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(await clipboardText(page), world.service.origin + '/#' + bob.key);
    assert.equal(await page.evaluate(chatIsShowing), true, 'LINK does not open the room');

    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.click(link);
    await page.click(link);
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''));
    assert.equal(await clipboardText(page), world.service.origin + '/#' + bob.key);
    assert.deepEqual((await storedFriends(page))[0], bob, 'every later press copies the same link');
  });

  it('choosing a contact inside a room reloads into the contact\'s room, not the saved one', async () => {
    const { page } = alice;
    const [bobContact] = await storedFriends(page);
    await Promise.all([page.waitForEvent('load'), page.click('#friend-list .friend-item:nth-child(1) .friend-name')]);
    await waitForRoomJoined(page);
    const contactRoom = roomIdOf(bobContact.key);
    assert.notEqual(contactRoom, firstRoom);
    assert.equal(new URL(page.url()).hash, '#' + bobContact.key);
    assert.equal(await page.evaluate(() => VT.currentRoomId), contactRoom);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('vt_room')), contactRoom);
    assert.equal(await page.textContent('#display-name'), 'alice');
    assert.equal(await page.inputValue('#share-link'), world.service.origin + '/#' + bobContact.key);
    assert.deepEqual(await messageItems(page), [], 'nothing of the first room is shown');
    assert.deepEqual(await friendNames(page), ['bob', '<b>twin</b> ', '<b>twin</b> '], 'the list is rendered again');
    // the room works: a text sent now opens on this page
    await sendText(page, 'hello from the contact room');
    await waitForBubble(page, 'hello from the contact room');
  });

  it('lets the contact open the copied link in another browser and meet in the same room', async () => {
    const [bobContact] = await storedFriends(alice.page);
    const bob = await world.member(world.service.origin + '/#' + bobContact.key);
    await joinThroughLoginCard(bob.page, 'bob');
    assert.equal(await bob.page.evaluate(() => VT.currentRoomId), await alice.page.evaluate(() => VT.currentRoomId));
    assert.equal(await bob.page.textContent('#cp-fingerprint'), await alice.page.textContent('#cp-fingerprint'));
    await waitForBubble(bob.page, 'hello from the contact room');
    await waitForSystemLine(alice.page, 'bob entangled with channel');
    await sendText(bob.page, 'hi alice');
    await waitForBubble(alice.page, 'hi alice');
    assert.deepEqual(bob.problems, []);
  });

  it('stores the key of a never-used contact before the reload; same-named contacts get separate rooms', async () => {
    const { page } = alice;
    await Promise.all([page.waitForEvent('load'), page.click('#friend-list .friend-item:nth-child(3)')]);
    await waitForRoomJoined(page);
    const [, twin1, twin2] = await storedFriends(page);
    assert.equal(twin1.key, null);
    assert.match(twin2.key, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(new URL(page.url()).hash, '#' + twin2.key);
    assert.equal(await page.evaluate(() => VT.currentRoomId), roomIdOf(twin2.key));

    await Promise.all([page.waitForEvent('load'), page.click('#friend-list .friend-item:nth-child(2)')]);
    await waitForRoomJoined(page);
    const [, twin1After, twin2After] = await storedFriends(page);
    assert.match(twin1After.key, /^[A-Za-z0-9_-]{43}$/);
    assert.notEqual(twin1After.key, twin2.key);
    assert.equal(twin2After.key, twin2.key, 'a key never changes');
    assert.equal(await page.evaluate(() => VT.currentRoomId), roomIdOf(twin1After.key));
    assert.deepEqual(alice.problems, []);
  });

  it('keeps contacts added in another tab when this tab adds one', async () => {
    const other = await alice.context.newPage();
    await other.goto(world.service.origin + '/');
    const otherPrompts = [];
    other.on('dialog', (dialog) => { otherPrompts.push(dialog.message()); dialog.accept('dave').catch(() => {}); });
    await other.evaluate(() => document.getElementById('add-friend-btn').click());
    await alice.page.waitForFunction(() => [...document.querySelectorAll('.friend-name')].some((el) => el.textContent === 'dave'));
    alice.answerPrompt('erin');
    await alice.page.click('#add-friend-btn');
    await alice.page.waitForFunction(() => JSON.parse(localStorage.getItem('vtglobe_friends')).length === 5);
    assert.deepEqual((await storedFriends(alice.page)).map((f) => f.name), ['bob', '<b>twin</b> ', '<b>twin</b> ', 'dave', 'erin']);
    await other.close();
  });

  it('reads unreadable stored contacts as an empty list, which the next change overwrites', async () => {
    const member = await world.member();
    const { page } = member;
    for (const stored of ['{broken', '{"name":"x"}']) {
      await page.evaluate((text) => localStorage.setItem('vtglobe_friends', text), stored);
      await page.reload();
      await joinThroughLoginCard(page, 'frank');
      assert.deepEqual(await friendNames(page), [], stored);
      await page.click('#logout-btn');
    }
    await joinThroughLoginCard(page, 'frank');
    member.answerPrompt('gina');
    await page.click('#add-friend-btn');
    await page.waitForFunction(() => document.querySelectorAll('.friend-item').length === 1);
    assert.deepEqual(await storedFriends(page), [{ name: 'gina', key: null }]);
    assert.deepEqual(member.problems, []);
  });
});

describe('share banner, SHARE button and the sidebar toggle', () => {
  const world = createWorld();
  let member;

  before(async () => {
    await world.start();
    member = await world.member();
    await joinThroughLoginCard(member.page, 'sharer');
  });
  after(() => world.stop());

  it('copies the share field with COPY ("COPIED!") and SHARE ("COPIED")', async () => {
    const { page } = member;
    const link = page.url();
    assert.equal(await page.inputValue('#share-link'), link);
    assert.equal(await page.inputValue('#share-link-type'), 'local');
    const banner = await copyLabels(page, '#copy-link-btn');
    assert.deepEqual([banner.during, banner.after], ['COPIED!', 'COPY']);
    assert.ok(banner.heldMs > 1500 && banner.heldMs < 3500, 'held ' + banner.heldMs + ' ms');
    assert.equal(await clipboardText(page), link);
    await page.evaluate(() => navigator.clipboard.writeText(''));
    const header = await copyLabels(page, '#share-link-btn');
    assert.deepEqual([header.during, header.after], ['COPIED', 'SHARE']);
    assert.equal(await clipboardText(page), link);

    await page.click('#share-link');
    assert.deepEqual(await page.$eval('#share-link', (f) => [f.selectionStart, f.selectionEnd]), [0, link.length]);
  });

  it('shows and copies "No public tunnel detected" for PUBLIC without a public URL, and the link again for LAN', async () => {
    const { page } = member;
    await page.selectOption('#share-link-type', 'remote');
    assert.equal(await page.inputValue('#share-link'), 'No public tunnel detected');
    await copyLabels(page, '#copy-link-btn');
    assert.equal(await clipboardText(page), 'No public tunnel detected');
    await page.selectOption('#share-link-type', 'local');
    assert.equal(await page.inputValue('#share-link'), page.url());
  });

  it('leaves the buttons as they are when the clipboard is refused', async () => {
    const refused = await world.member(world.service.origin + '/', {});
    await joinThroughLoginCard(refused.page, 'noclip');
    await refused.page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
    });
    for (const [selector, label] of [['#copy-link-btn', 'COPY'], ['#share-link-btn', 'SHARE']]) {
      await refused.page.click(selector);
      await refused.page.waitForTimeout(200);
      assert.equal(await refused.page.textContent(selector), label);
    }
  });

  it('hides the sidebar on narrow windows until ☰ is pressed, and again on the next press', async () => {
    const { page } = member;
    await page.setViewportSize({ width: 1000, height: 700 });
    assert.equal(await page.isVisible('#toggle-sidebar'), false);
    assert.equal(await page.isVisible('#sidebar'), true);
    await page.setViewportSize({ width: 768, height: 700 });
    assert.equal(await page.isVisible('#toggle-sidebar'), true);
    assert.equal(await page.textContent('#toggle-sidebar'), '☰');
    await page.waitForFunction(() => !document.getElementById('sidebar').checkVisibility({ visibilityProperty: true }));
    assert.equal(await page.isVisible('#sidebar'), false);
    await page.click('#toggle-sidebar');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left === 0);
    const [sidebarTop, headerBottom] = await page.evaluate(() => [
      document.getElementById('sidebar').getBoundingClientRect().top,
      document.querySelector('.chat-header').getBoundingClientRect().bottom]);
    assert.ok(Math.abs(sidebarTop - headerBottom) <= 1, 'the open sidebar leaves the header (and ☰) free');
    assert.equal(await page.isVisible('#sidebar'), true);
    assert.equal(await page.getAttribute('#toggle-sidebar', 'aria-expanded'), 'true');
    await page.click('#add-friend-btn', { trial: true }); // reachable while open
    await page.click('#toggle-sidebar');
    await page.waitForFunction(() => !document.getElementById('sidebar').checkVisibility({ visibilityProperty: true }));
    assert.equal(await page.$eval('#sidebar', (s) => s.classList.contains('open')), false);
    assert.deepEqual(member.problems, []);
  });
});

describe('sharing with a public base URL', () => {
  const PUBLIC_URL = 'https://chat.example.test';
  const world = createWorld({ VORTELL_PUBLIC_URL: PUBLIC_URL });
  before(() => world.start());
  after(() => world.stop());

  it('uses the public form where chosen, and the page\'s own origin for contact links', async () => {
    const member = await world.member();
    const { page } = member;
    await page.waitForFunction(() => !!window.VT);
    assert.equal(await page.textContent('#link-type-select option[value="remote"]'), 'Remote / Public (Internet)');
    await page.selectOption('#link-type-select', 'remote');
    await joinThroughLoginCard(page, 'publisher');
    const key = new URL(page.url()).hash.slice(1);
    assert.equal(await page.inputValue('#share-link'), PUBLIC_URL + '/#' + key);
    await page.selectOption('#share-link-type', 'local');
    assert.equal(await page.inputValue('#share-link'), world.service.origin + '/#' + key);
    await page.selectOption('#share-link-type', 'remote');
    assert.equal(await page.inputValue('#share-link'), PUBLIC_URL + '/#' + key);
    await copyLabels(page, '#share-link-btn');
    assert.equal(await clipboardText(page), PUBLIC_URL + '/#' + key);

    member.answerPrompt('zoe');
    await page.click('#add-friend-btn');
    await copyLabels(page, '.copy-friend-link');
    const [zoe] = await storedFriends(page);
    assert.equal(await clipboardText(page), world.service.origin + '/#' + zoe.key);
  });
});
