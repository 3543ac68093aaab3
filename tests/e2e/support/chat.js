'use strict';
// Shared steps of the browser tests: a service on a free port, pages that record console errors,
// signing in through the login card, and a signed-in Node peer on the relay.
const relayClients = require('../../../server/test/support/clients.js');
const { startService } = require('../../../server/test/support/service.js');
const { launchBrowser } = require('./browser');

const PASSWORD = 'correct horse 42';

// Chromium logs every 4xx fetch answer as a console error; the sign-in step's first request is
// answered 401 for a codename that has no account yet, which the page expects and handles.
const EXPECTED_NETWORK_ERRORS = /Failed to load resource: the server responded with a status of 401/;

async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && !EXPECTED_NETWORK_ERRORS.test(message.text())) problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push('uncaught: ' + error.message));
  page.on('response', (response) => {
    if (response.status() === 404) problems.push('404: ' + response.url());
  });
  await page.goto(url);
  return { page, problems };
}

const chatIsShowing = () => document.getElementById('main-layout').style.display === 'flex';

// Signs in (or up) through the login card and waits for the relay's room_joined. A new codename
// is created on the way: the confirm field holds the password, the creation question is accepted
// and the one-time recovery code is acknowledged.
async function joinThroughLoginCard(page, codename, { password = PASSWORD, purge } = {}) {
  await page.fill('#username-input', codename);
  await page.fill('#password-input', password);
  await page.fill('#password-confirm-input', password);
  if (purge !== undefined) await page.selectOption('#purge-select', String(purge));
  const acceptDialog = (dialog) => dialog.accept().catch(() => {});
  page.on('dialog', acceptDialog);
  try {
    await page.click('#join-btn');
    const modalShown = () => !document.getElementById('recovery-display-overlay').hidden;
    await page.waitForFunction(() => document.getElementById('main-layout').style.display === 'flex'
      || !document.getElementById('recovery-display-overlay').hidden, null, { timeout: 15000 });
    if (await page.evaluate(modalShown)) {
      await page.check('#recovery-ack');
      await page.click('#recovery-continue-btn');
    }
  } finally {
    page.off('dialog', acceptDialog);
  }
  await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
  await page.waitForFunction(() => document.getElementById('enc-purge').textContent !== 'PURGE: --', null, { timeout: 15000 });
}

async function sendText(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

// The message area as a list: bubble texts and system lines, in page order.
function messageItems(page) {
  return page.$$eval('#messages > *', (items) => items.map((item) => (item.classList.contains('bubble')
    ? { bubble: item.querySelector('.text').textContent, sender: item.querySelector('.sender').textContent, id: item.id }
    : { system: item.textContent })));
}

async function waitForBubble(page, text, timeout = 10000) {
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll('#messages .bubble .text')].some((el) => el.textContent === wanted),
    text,
    { timeout }
  );
}

async function waitForSystemLine(page, text, timeout = 10000) {
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll('#messages .system-message')].some((el) => el.textContent === wanted),
    text,
    { timeout }
  );
}

// An account made over HTTP: the session cookie header for a relay connection, and the
// account's one-time recovery code.
async function signUpOverHttp(origin, codename, password = PASSWORD) {
  const { cookie, recoveryCode } = await relayClients.signUp(origin, codename, password);
  return { cookie, recoveryCode };
}

// A signed-in relay member driven from Node: joins a room and collects what the relay sends.
async function connectPeer(origin, codename, roomId) {
  const { socket } = await relayClients.member(origin, codename, roomId, 1440);
  const messages = () => socket.received.filter((e) => e.event === 'new_message').map((e) => e.payload);
  return {
    socket,
    send(text) { socket.emit('chat_message', { text }); },
    async nextMessage(predicate = () => true, timeout = 10000) {
      const started = Date.now();
      for (;;) {
        const found = messages().find(predicate);
        if (found) return found;
        if (Date.now() - started > timeout) throw new Error('no matching message from the relay');
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    close() { socket.close(); },
  };
}

// One service and one browser for a test file; every call of newMember gets its own context.
async function startChatWorld({ env } = {}) {
  const service = await startService({ env });
  const browser = await launchBrowser();
  const contexts = [];
  return {
    service,
    browser,
    async newMember(url = service.origin + '/', contextOptions = {}) {
      const context = await browser.newContext(contextOptions);
      contexts.push(context);
      const opened = await openPage(context, url);
      return { context, ...opened };
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close().catch(() => {});
      await service.stop();
    },
  };
}

module.exports = {
  PASSWORD,
  startChatWorld,
  openPage,
  joinThroughLoginCard,
  sendText,
  messageItems,
  waitForBubble,
  waitForSystemLine,
  chatIsShowing,
  signUpOverHttp,
  connectPeer,
};
