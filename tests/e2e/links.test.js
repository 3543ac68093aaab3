'use strict';
// Where the room secret comes from: the address's fragment (new room, short, undecodable or
// shorter-than-usual secrets) and a pasted link, which wins over the fragment.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startChatWorld, joinThroughLoginCard, PASSWORD } = require('./support/chat');
const { roomFromSecret } = require('./support/reference-ratchet');

describe('room secrets from links', () => {
  let world;
  const pages = [];

  // Each case opens a page in a browser context of its own and signs up its own codename.
  async function open(path) {
    const member = await world.newMember(world.service.origin + path);
    pages.push(member);
    return member.page;
  }

  before(async () => {
    world = await startChatWorld();
    const first = await open('/');
    await joinThroughLoginCard(first, 'linker');
  });
  after(async () => { if (world) await world.close(); });

  it('takes a fragment of 20 characters or fewer as no secret: a new room replaces it in place', async () => {
    const page = await open('/#' + 'a'.repeat(20));
    const historyBefore = await page.evaluate(() => history.length);
    await joinThroughLoginCard(page, 'linker2');
    const fragment = new URL(page.url()).hash.slice(1);
    assert.match(fragment, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(await page.evaluate(() => history.length), historyBefore);
    assert.equal(await page.evaluate(() => VT.currentRoomId), (await roomFromSecret(fragment)).roomId);
  });

  it('accepts a 22-character secret (16 bytes) and derives its room', async () => {
    const secret = Buffer.from('sixteen byte key').toString('base64url');
    assert.equal(secret.length, 22);
    const page = await open('/#' + secret);
    await joinThroughLoginCard(page, 'linker3');
    assert.equal(await page.evaluate(() => VT.currentRoomId), (await roomFromSecret(secret)).roomId);
    assert.equal(new URL(page.url()).hash.slice(1), secret);
  });

  it('reports a 21-character fragment that cannot be decoded and stays on the login card', async () => {
    const page = await open('/#' + 'b'.repeat(21));
    await page.fill('#username-input', 'linker4');
    await page.fill('#password-input', PASSWORD);
    await page.fill('#password-confirm-input', PASSWORD);
    page.on('dialog', (d) => d.accept().catch(() => {}));
    await page.click('#join-btn');
    const overlay = page.locator('#recovery-display-overlay');
    await page.waitForFunction(() => !document.getElementById('recovery-display-overlay').hidden
      || /^Quantum decoherence: /.test(document.getElementById('crypto-status').textContent));
    if (await overlay.isVisible()) {
      await page.check('#recovery-ack');
      await page.click('#recovery-continue-btn');
    }
    await page.waitForFunction(() => /^Quantum decoherence: ./.test(document.getElementById('crypto-status').textContent));
    assert.equal(await page.$eval('#crypto-status', (s) => s.style.color), 'rgb(244, 114, 182)');
    assert.equal(await page.isVisible('#login-screen'), true);
    assert.deepEqual(await page.evaluate(() => ({ ...sessionStorage })), {});
  });

  it('joins the room of a pasted link from another host, over the fragment already in the address', async () => {
    const roomPage = pages[0].page;
    const secret = new URL(roomPage.url()).hash.slice(1);
    const other = Buffer.alloc(32, 7).toString('base64url');
    const page = await open('/#' + other);
    await page.fill('#link-input', '  https://elsewhere.example/some/path#' + secret + '  ');
    await joinThroughLoginCard(page, 'linker5');
    assert.equal(await page.evaluate(() => VT.currentRoomId), await roomPage.evaluate(() => VT.currentRoomId));
    assert.equal(new URL(page.url()).host, new URL(world.service.origin).host);
    assert.equal(new URL(page.url()).hash.slice(1), secret);
  });

  it('left no console errors or uncaught exceptions', () => {
    for (const member of pages) assert.deepEqual(member.problems, []);
  });
});
