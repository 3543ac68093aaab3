'use strict';
// The login card's account step against the real service: sign-in, sign-up with the one-time
// recovery-code modal and its file, legacy claims, the client-side checks, failure answers, the
// forgot-password dialog end to end, and the onboarding panel.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startService } = require('../../server/test/support/service.js');
const { launchBrowser } = require('./support/browser');
const { openPage, chatIsShowing, PASSWORD } = require('./support/chat');

const PINK = 'rgb(244, 114, 182)';
const GREEN = 'rgb(20, 241, 149)';
const SEED_LEGACY = path.resolve(__dirname, '..', '..', 'server', 'src', 'tools', 'seed-legacy-account.js');

const NEW_ACCOUNT_QUESTION = (codename) => 'Codename "' + codename + '" doesn\'t exist yet — create a new account with this password? (You\'ll see a one-time recovery code — save it!)';
const LEGACY_QUESTION = (codename) => '"' + codename + '" is a legacy codename that pre-dates passwords. Set this password now to claim it permanently? (You\'ll see a one-time recovery code — save it!)';

// A real service and browser for the enclosing describe block; the contexts that pages open
// are closed with it. The service options are read when the block starts.
function useWorld(serviceOptions = () => ({})) {
  const world = { contexts: [] };
  before(async () => {
    world.service = await startService(serviceOptions());
    world.browser = await launchBrowser();
  });
  after(async () => {
    for (const context of world.contexts) await context.close().catch(() => {});
    if (world.browser) await world.browser.close().catch(() => {});
    if (world.service) await world.service.stop();
  });
  return world;
}

// A page that records its account requests and answers browser dialogs from a script.
async function accountPage(world, url = world.service.origin + '/', contextOptions = {}) {
  const context = await world.browser.newContext({ acceptDownloads: true, ...contextOptions });
  world.contexts.push(context);
  const opened = await openPage(context, url);
  const { page } = opened;
  const authRequests = [];
  page.on('request', (request) => {
    if (request.url().includes('/api/auth/')) {
      authRequests.push({ path: new URL(request.url()).pathname, body: JSON.parse(request.postData() || '{}') });
    }
  });
  const dialogs = [];
  const dialogAnswers = [];
  page.on('dialog', (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    const answer = dialogAnswers.shift();
    (answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
  });
  return { context, page, problems: opened.problems, authRequests, dialogs, answerDialogs: (...a) => dialogAnswers.push(...a) };
}

async function fillCard(page, { codename, password = '', confirm = '' }) {
  await page.fill('#username-input', codename);
  await page.fill('#password-input', password);
  await page.fill('#password-confirm-input', confirm);
}

async function statusOf(page, selector = '#crypto-status') {
  return page.$eval(selector, (el) => ({ text: el.textContent, color: getComputedStyle(el).color }));
}

// Waits until the status line leaves its progress text.
async function settledStatus(page) {
  await page.waitForFunction(() => {
    const text = document.getElementById('crypto-status').textContent;
    return text !== 'Authenticating…';
  }, null, { timeout: 15000 });
  return statusOf(page);
}

const modalOpen = (page) => page.isVisible('#recovery-display-overlay');

async function acknowledgeRecoveryModal(page) {
  await page.check('#recovery-ack');
  await page.click('#recovery-continue-btn');
  await page.waitForFunction(() => document.getElementById('recovery-display-overlay').hidden);
}

async function apiPost(origin, route, body) {
  const res = await fetch(origin + route, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

describe('account step', () => {
  let legacyDataDir;
  before(() => {
    legacyDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-accounts-'));
    for (const codename of ['Oldtimer', 'shyguy']) {
      execFileSync(process.execPath, [SEED_LEGACY, codename], { env: { ...process.env, VORTELL_DATA_DIR: legacyDataDir } });
    }
  });
  const world = useWorld(() => ({ env: { VORTELL_DATA_DIR: legacyDataDir } }));
  after(() => {
    if (legacyDataDir) fs.rmSync(legacyDataDir, { recursive: true, force: true });
  });

  it('creates an account after a 401 and the question, shows the code once with copy, file and tick box', async () => {
    const member = await accountPage(world, undefined, { permissions: ['clipboard-read', 'clipboard-write'] });
    const { page } = member;
    const codename = 'a b/c';
    await fillCard(page, { codename, password: PASSWORD, confirm: PASSWORD });
    member.answerDialogs(true);
    await page.click('#join-btn');
    await page.waitForSelector('#recovery-display-overlay', { state: 'visible' });

    assert.deepEqual(member.dialogs, [{ type: 'confirm', message: NEW_ACCOUNT_QUESTION(codename) }]);
    assert.deepEqual(member.authRequests.map((r) => r.path), ['/api/auth/login', '/api/auth/signup']);
    assert.deepEqual(member.authRequests[1].body, { codename, password: PASSWORD });

    const code = await page.inputValue('#recovery-display-code');
    assert.equal(code.length, 22);
    assert.equal(await page.$eval('#recovery-display-code', (el) => el.readOnly), true);
    assert.equal(await page.isEnabled('#recovery-continue-btn'), false);
    assert.deepEqual(await page.$eval('#recovery-continue-btn', (b) => [b.style.opacity, b.style.cursor]), ['0.4', 'not-allowed']);

    // auto-copy 100 ms after opening
    await page.waitForFunction(() => document.getElementById('recovery-copy-status').textContent !== '');
    assert.deepEqual(await statusOf(page, '#recovery-copy-status'),
      { text: '✓ Auto-copied to clipboard. Paste it (Cmd+V) into a password manager NOW.', color: GREEN });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
    await page.evaluate(() => navigator.clipboard.writeText('something else'));
    await page.click('#recovery-copy-btn');
    await page.waitForFunction(() => document.getElementById('recovery-copy-status').textContent.startsWith('✓ Copied'));
    assert.equal(await page.textContent('#recovery-copy-status'), '✓ Copied to clipboard. Paste it into a password manager NOW.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);

    // the file: its name keeps only safe characters, its lines keep the codename as it is
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recovery-download-btn')]);
    assert.equal(download.suggestedFilename(), 'vortell-recovery-a_b_c.txt');
    const content = fs.readFileSync(await download.path(), 'utf8');
    const lines = content.split('\n');
    assert.equal(lines.pop(), '', 'every line ends with a line feed');
    assert.equal(lines.length, 9);
    assert.deepEqual(lines.slice(0, 4), ['Vortell Chat — Recovery Code', '='.repeat(30), 'Codename: a b/c', 'Recovery code: ' + code]);
    assert.match(lines[4], /^Created: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(Math.abs(Date.parse(lines[4].slice('Created: '.length)) - Date.now()) < 60000);
    assert.deepEqual(lines.slice(5), ['', 'KEEP THIS FILE SAFE.',
      'If you forget your password, the recovery code is the ONLY way back in.',
      'If you also lose this code, the account is gone forever.']);
    assert.equal(await page.textContent('#recovery-copy-status'), '✓ File downloaded. Store it like a password — somewhere only you can find it.');

    // no way out but the tick box and continue
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await modalOpen(page), true);
    assert.equal(await page.evaluate(chatIsShowing), false, 'the join waits for the modal');
    await page.check('#recovery-ack');
    assert.deepEqual(await page.$eval('#recovery-continue-btn', (b) => [b.disabled, b.style.opacity, b.style.cursor]), [false, '1', 'pointer']);
    await page.uncheck('#recovery-ack');
    assert.equal(await page.isEnabled('#recovery-continue-btn'), false);
    await acknowledgeRecoveryModal(page);

    await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
    assert.equal(await page.textContent('#display-name'), codename);
    assert.equal(await page.evaluate(() => localStorage.getItem('vtglobe_username')), codename);
    assert.equal(await page.inputValue('#recovery-display-code'), '', 'the code is not kept in the page');

    // the shown code is the account's recovery code
    const recovered = await apiPost(world.service.origin, '/api/auth/recover', { codename, recovery_code: code, new_password: 'another pass 1' });
    assert.equal(recovered.status, 200);
    assert.deepEqual(member.problems, []);
  });

  it('signs a returning user in with one request, no modal, in the service\'s spelling, pre-filled at the next load', async () => {
    assert.equal((await apiPost(world.service.origin, '/api/auth/signup', { codename: 'bob', password: PASSWORD })).status, 201);
    const member = await accountPage(world);
    const { page } = member;
    await fillCard(page, { codename: '  Bob ', password: PASSWORD });
    await page.click('#join-btn');
    await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
    assert.deepEqual(member.authRequests, [{ path: '/api/auth/login', body: { codename: 'Bob', password: PASSWORD } }]);
    assert.deepEqual(member.dialogs, []);
    assert.equal(await modalOpen(page), false);
    assert.equal(await page.textContent('#display-name'), 'bob');
    const next = await member.context.newPage();
    await next.goto(world.service.origin + '/');
    assert.equal(await next.inputValue('#username-input'), 'bob');
    assert.deepEqual(member.problems, []);
  });

  it('refuses short or unmatched passwords and an empty codename before any request', async () => {
    const member = await accountPage(world);
    const { page } = member;
    const cases = [
      { card: { codename: '   ', password: PASSWORD }, status: 'Awaiting quantum entanglement...', focus: 'username-input' },
      { card: { codename: 'carol', password: 'seven77' }, status: 'Password required (min 8 characters).', focus: 'password-input' },
      { card: { codename: 'carol', password: '' }, status: 'Password required (min 8 characters).', focus: 'password-input' },
      { card: { codename: 'carol', password: PASSWORD, confirm: PASSWORD + '!' }, status: 'Passwords don’t match.', focus: 'password-confirm-input' },
    ];
    for (const { card, status, focus } of cases) {
      await fillCard(page, card);
      await page.click('#join-btn');
      const shown = await statusOf(page);
      assert.equal(shown.text, status, JSON.stringify(card));
      if (status !== 'Awaiting quantum entanglement...') assert.equal(shown.color, PINK);
      assert.equal(await page.evaluate(() => document.activeElement.id), focus);
    }
    assert.deepEqual(member.authRequests, []);

    // eight characters with surrounding spaces are sent untrimmed
    await fillCard(page, { codename: 'bob', password: ' 123456 ' });
    await page.click('#join-btn');
    await settledStatus(page);
    assert.deepEqual(member.authRequests.map((r) => r.body), [{ codename: 'bob', password: ' 123456 ' }]);
  });

  it('handles a wrong password: asks for the confirmation, offers creation, shows the service\'s refusal', async () => {
    const member = await accountPage(world);
    const { page } = member;
    await fillCard(page, { codename: 'bob', password: 'wrong password' });
    await page.click('#join-btn');
    assert.deepEqual(await settledStatus(page),
      { text: 'Confirm-password required for new accounts. Re-type your password in the second box.', color: PINK });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'password-confirm-input');
    assert.deepEqual(member.dialogs, []);

    await page.fill('#password-confirm-input', 'wrong password');
    member.answerDialogs(false);
    await page.click('#join-btn');
    assert.deepEqual(await settledStatus(page),
      { text: 'Login failed — wrong password, or the codename is taken by another account.', color: PINK });
    assert.deepEqual(member.dialogs.map((d) => d.message), [NEW_ACCOUNT_QUESTION('bob')]);
    assert.deepEqual(member.authRequests.map((r) => r.path), ['/api/auth/login', '/api/auth/login']);
    assert.equal(await page.inputValue('#password-input'), 'wrong password', 'the card keeps what was typed');

    member.answerDialogs(true);
    await page.click('#join-btn');
    await page.waitForFunction(() => document.getElementById('crypto-status').textContent.startsWith('That codename'), null, { timeout: 15000 });
    assert.deepEqual(await statusOf(page),
      { text: 'That codename is already taken. Sign in with its password, or pick another codename.', color: PINK });
    assert.deepEqual(member.authRequests.map((r) => r.path).slice(2), ['/api/auth/login', '/api/auth/signup']);
    assert.equal(await modalOpen(page), false);
    assert.equal(await page.evaluate(chatIsShowing), false);
  });

  it('claims a legacy codename after its question, or stops with "Cancelled." when declined', async () => {
    const member = await accountPage(world);
    const { page } = member;
    await fillCard(page, { codename: 'shyguy', password: PASSWORD });
    member.answerDialogs(false);
    await page.click('#join-btn');
    assert.deepEqual(await settledStatus(page), { text: 'Cancelled.', color: PINK });
    assert.deepEqual(member.dialogs.map((d) => d.message), [LEGACY_QUESTION('shyguy')]);
    assert.deepEqual(member.authRequests.map((r) => r.path), ['/api/auth/login']);

    // typed in another case: the question quotes what was typed, the chat uses the service's spelling
    // this browser refuses clipboard writes: silent at open, then the legacy copy command
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
    });
    await fillCard(page, { codename: 'oldTIMER', password: PASSWORD });
    member.answerDialogs(true);
    await page.click('#join-btn');
    await page.waitForSelector('#recovery-display-overlay', { state: 'visible' });
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#recovery-copy-status'), '', 'a refused auto-copy is silent');
    await page.click('#recovery-copy-btn');
    assert.deepEqual(await statusOf(page, '#recovery-copy-status'), { text: '✓ Copied (legacy). Paste into a password manager.', color: GREEN });
    await page.evaluate(() => { document.execCommand = () => false; });
    await page.click('#recovery-copy-btn');
    assert.deepEqual(await statusOf(page, '#recovery-copy-status'), { text: 'Auto-copy blocked. Select the code manually + Cmd+C.', color: PINK });
    assert.equal(member.dialogs[1].message, LEGACY_QUESTION('oldTIMER'));
    assert.deepEqual(member.authRequests.slice(1), [
      { path: '/api/auth/login', body: { codename: 'oldTIMER', password: PASSWORD } },
      { path: '/api/auth/set-password', body: { codename: 'oldTIMER', password: PASSWORD } },
    ]);
    const code = await page.inputValue('#recovery-display-code');
    assert.equal(code.length, 22);
    await acknowledgeRecoveryModal(page);
    await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
    assert.equal(await page.textContent('#display-name'), 'Oldtimer');
    assert.equal((await apiPost(world.service.origin, '/api/auth/login', { codename: 'oldtimer', password: PASSWORD })).status, 200);
  });

  it('falls back to a prompt holding the code on a page without the modal', async () => {
    const member = await accountPage(world);
    const { page } = member;
    await page.evaluate(() => document.getElementById('recovery-display-overlay').remove());
    await fillCard(page, { codename: 'promptuser', password: PASSWORD, confirm: PASSWORD });
    const prompted = new Promise((resolve) => page.on('dialog', (dialog) => {
      if (dialog.type() === 'prompt') resolve({ message: dialog.message(), value: dialog.defaultValue() });
    }));
    member.answerDialogs(true, false); // create the account; cancelling the prompt still goes on
    await page.click('#join-btn');
    const prompt = await prompted;
    assert.equal(prompt.message, 'SAVE THIS RECOVERY CODE — click in the field below, Cmd+A then Cmd+C to copy. We cannot retrieve it for you. Losing it + your password = losing the account.');
    assert.equal(prompt.value.length, 22);
    await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
    assert.equal(await page.textContent('#display-name'), 'promptuser');
  });

  it('reports failure answers by their message or code, and unreadable answers as unreachable', async () => {
    const member = await accountPage(world);
    const { page } = member;
    const cases = [
      { answer: { status: 500, contentType: 'application/json', body: '{"ok":false,"error":"boom"}' }, text: 'Auth failed: boom' },
      { answer: { status: 500, contentType: 'application/json', body: '{"ok":false}' }, text: 'Auth failed: unknown' },
      { answer: { status: 200, contentType: 'application/json', body: '{"ok":false,"error":"x","message":"Nope."}' }, text: 'Nope.' },
      { answer: { status: 502, contentType: 'text/html', body: '<html><body>Bad gateway</body></html>' }, unreadable: true },
    ];
    await fillCard(page, { codename: 'bob', password: PASSWORD });
    for (const { answer, text, unreadable } of cases) {
      await page.route('**/api/auth/login', (route) => route.fulfill(answer));
      await page.click('#join-btn');
      const shown = await settledStatus(page);
      await page.unroute('**/api/auth/login');
      assert.equal(shown.color, PINK);
      if (unreadable) {
        const parseError = await page.evaluate((body) => { try { JSON.parse(body); } catch (e) { return e.message; } return ''; }, answer.body);
        assert.equal(shown.text, 'Could not reach the auth service: ' + parseError);
      } else {
        assert.equal(shown.text, text);
      }
    }
    member.problems.length = 0; // the forced 5xx answers are logged by the browser
  });
});

describe('forgot-password dialog', () => {
  const world = useWorld();

  it('trades codename, recovery code and a new password for a new code, then the join signs in with it', async () => {
    const origin = world.service.origin;
    const signup = await apiPost(origin, '/api/auth/signup', { codename: 'Florida', password: PASSWORD });
    const oldCode = signup.body.recovery_code;
    const member = await accountPage(world);
    const { page } = member;

    // opening copies the card's codename; × and the backdrop close, Escape does not
    await page.fill('#username-input', '  florida ');
    await page.click('#forgot-password-link');
    assert.equal(await page.isVisible('#recover-overlay'), true);
    assert.equal(new URL(page.url()).hash, '', 'the link does not navigate');
    assert.equal(await page.inputValue('#recover-codename'), 'florida');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'recover-codename');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#recover-overlay'), true);
    await page.click('#recover-close');
    assert.equal(await page.isVisible('#recover-overlay'), false);
    await page.click('#forgot-password-link');
    await page.click('#recover-overlay', { position: { x: 5, y: 5 } });
    assert.equal(await page.isVisible('#recover-overlay'), false);
    await page.click('#forgot-password-link');

    const newPassword = ' new secret 9 ';
    const checks = [
      [{ codename: ' ', code: oldCode, pw: newPassword, confirm: newPassword }, 'Codename required.'],
      [{ codename: 'florida', code: '  ', pw: newPassword, confirm: newPassword }, 'Recovery code required.'],
      [{ codename: 'florida', code: oldCode, pw: 'short12', confirm: 'short12' }, 'New password must be at least 8 characters.'],
      [{ codename: 'florida', code: oldCode, pw: newPassword, confirm: newPassword.trim() }, 'New passwords don’t match.'],
      [{ codename: 'florida', code: 'x'.repeat(22), pw: newPassword, confirm: newPassword }, 'That codename and recovery code do not match.'],
    ];
    for (const [fields, text] of checks) {
      await page.fill('#recover-codename', fields.codename);
      await page.fill('#recover-code', fields.code);
      await page.fill('#recover-new-password', fields.pw);
      await page.fill('#recover-new-confirm', fields.confirm);
      await page.click('#recover-submit-btn');
      await page.waitForFunction(() => !['', 'Verifying recovery code…'].includes(document.getElementById('recover-status').textContent));
      assert.deepEqual(await statusOf(page, '#recover-status'), { text, color: PINK });
      assert.equal(await page.isVisible('#recover-overlay'), true);
    }
    assert.deepEqual(member.authRequests.map((r) => r.path), ['/api/auth/recover']);

    await page.fill('#recover-code', ' ' + oldCode + ' ');
    await page.click('#recover-submit-btn');
    await page.waitForSelector('#recovery-display-overlay', { state: 'visible' });
    assert.deepEqual(member.authRequests[1].body, { codename: 'florida', recovery_code: oldCode, new_password: newPassword });
    const newCode = await page.inputValue('#recovery-display-code');
    assert.equal(newCode.length, 22);
    assert.notEqual(newCode, oldCode);
    assert.equal(await page.isVisible('#recover-overlay'), true, 'the dialog waits beneath the modal');
    // the modal stands above the dialog
    assert.equal(await page.evaluate(() => document.elementFromPoint(5, 5).id), 'recovery-display-overlay');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recovery-download-btn')]);
    assert.equal(download.suggestedFilename(), 'vortell-recovery-Florida.txt');
    await acknowledgeRecoveryModal(page);

    assert.equal(await page.isVisible('#recover-overlay'), false);
    assert.equal(await page.textContent('#recover-status'), '');
    assert.equal(await page.inputValue('#username-input'), 'Florida');
    assert.equal(await page.inputValue('#password-input'), newPassword);
    assert.equal(await page.evaluate(chatIsShowing), false, 'nothing joins by itself');

    // the old code stops working, the new one works
    assert.equal((await apiPost(origin, '/api/auth/recover', { codename: 'florida', recovery_code: oldCode, new_password: 'whatever123' })).status, 401);
    assert.equal((await apiPost(origin, '/api/auth/login', { codename: 'florida', password: PASSWORD })).status, 401);

    await page.click('#join-btn');
    await page.waitForFunction(chatIsShowing, null, { timeout: 15000 });
    assert.deepEqual(member.authRequests.slice(2), [{ path: '/api/auth/login', body: { codename: 'Florida', password: newPassword } }]);
    assert.equal(await page.textContent('#display-name'), 'Florida');
  });

  it('reports an unreadable answer as the recover service being unreachable', async () => {
    const member = await accountPage(world);
    const { page } = member;
    await page.route('**/api/auth/recover', (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<h1>proxy</h1>' }));
    await page.click('#forgot-password-link');
    await page.fill('#recover-codename', 'florida');
    await page.fill('#recover-code', 'y'.repeat(22));
    await page.fill('#recover-new-password', PASSWORD);
    await page.fill('#recover-new-confirm', PASSWORD);
    await page.click('#recover-submit-btn');
    await page.waitForFunction(() => document.getElementById('recover-status').textContent.startsWith('Could not'));
    const parseError = await page.evaluate(() => { try { JSON.parse('<h1>proxy</h1>'); } catch (e) { return e.message; } return ''; });
    assert.deepEqual(await statusOf(page, '#recover-status'), { text: 'Could not reach the recover service: ' + parseError, color: PINK });
  });
});

describe('onboarding panel', () => {
  const world = useWorld();

  const panelState = (page) => page.evaluate(() => ({
    state: document.getElementById('onboard-panel').dataset.state,
    expanded: document.getElementById('onboard-toggle').getAttribute('aria-expanded'),
    showLabel: getComputedStyle(document.querySelector('.onboard-show')).display !== 'none',
    stored: localStorage.getItem('vtc-onboarded'),
  }));

  it('collapses from its head without remembering it, and stays collapsed after a dismissal', async () => {
    const { page } = await accountPage(world);
    assert.deepEqual(await panelState(page), { state: 'expanded', expanded: 'true', showLabel: false, stored: null });
    await page.click('#onboard-toggle');
    assert.deepEqual(await panelState(page), { state: 'collapsed', expanded: 'false', showLabel: true, stored: null });
    await page.waitForFunction(() => !document.querySelector('.onboard-item').checkVisibility({ visibilityProperty: true }));
    await page.reload();
    assert.deepEqual(await panelState(page), { state: 'expanded', expanded: 'true', showLabel: false, stored: null });

    await page.click('#onboard-dismiss');
    assert.deepEqual(await panelState(page), { state: 'collapsed', expanded: 'false', showLabel: true, stored: '1' });
    await page.reload();
    assert.deepEqual(await panelState(page), { state: 'collapsed', expanded: 'false', showLabel: true, stored: '1' });
    await page.click('#onboard-toggle');
    assert.deepEqual(await panelState(page), { state: 'expanded', expanded: 'true', showLabel: false, stored: '1' });
  });

  it('lays its items out in one, two or three columns, and holds still when asked for reduced motion', async () => {
    const { page } = await accountPage(world);
    const layout = () => page.evaluate(() => ({
      columns: getComputedStyle(document.querySelector('.onboard-list')).gridTemplateColumns.split(' ').length,
      card: document.querySelector('.login-card').getBoundingClientRect().width,
    }));
    for (const [width, columns] of [[400, 1], [519, 1], [520, 2], [759, 2], [760, 3]]) {
      await page.setViewportSize({ width, height: 800 });
      assert.equal((await layout()).columns, columns, 'width ' + width);
    }
    await page.setViewportSize({ width: 1100, height: 800 });
    assert.equal((await layout()).card, 880, 'the card widens to 880 px');
    const animation = () => page.$$eval('.onboard-item', (items) => items.map((item) => {
      const style = getComputedStyle(item);
      return [style.animationName, style.animationDuration, style.animationDelay];
    }));
    assert.deepEqual(await animation(), [60, 140, 220, 300, 380].map((ms) => ['onboard-rise', '0.36s', ms / 1000 + 's']));
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual((await animation()).map((a) => a[0]), Array(5).fill('none'));
    assert.equal(await page.$eval('.onboard-body', (el) => getComputedStyle(el).transitionDuration.split(',').every((d) => d.trim() === '0s')), true);
  });
});
