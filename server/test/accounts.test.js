'use strict';
// The account endpoints: statuses, fields and error codes the client relies on, and their guards.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startService } = require('./support/service');
const { postJson, sessionCookie, signUp } = require('./support/clients');

const SEED = path.resolve(__dirname, '..', 'src', 'tools', 'seed-legacy-account.js');
const CODE = /^[A-Za-z0-9]{22}$/;

test.describe('accounts', () => {
  let svc;
  const post = (p, body, headers) => postJson(svc.origin, p, body, headers);

  test.before(async () => { svc = await startService(); });
  test.after(async () => { await svc.stop(); });

  test('signup, then sign-in in any case with the first spelling returned and an HttpOnly Lax cookie', async () => {
    const res = await post('/api/auth/signup', { codename: '  BobTheBuilder ', password: 'eight ch' });
    assert.equal(res.status, 201);
    assert.equal(res.body.ok, true);
    assert.equal(res.body.codename, 'BobTheBuilder');
    assert.match(res.body.recovery_code, CODE);
    const cookie = res.headers.get('set-cookie');
    assert.match(cookie, /^vt_session=[A-Za-z0-9_-]{43};/);
    for (const attr of ['HttpOnly', 'SameSite=Lax', 'Path=/']) assert.ok(cookie.includes(attr), attr);

    const login = await post('/api/auth/login', { codename: 'bobthebuilder', password: 'eight ch' });
    assert.equal(login.status, 200);
    assert.deepEqual(login.body, { ok: true, codename: 'BobTheBuilder' });
    assert.ok(sessionCookie(login));
    assert.notEqual(sessionCookie(login), cookie.split(';')[0]);

    const again = await post('/api/auth/signup', { codename: 'BOBTHEBUILDER', password: 'other password' });
    assert.equal(again.status, 409);
    assert.equal(again.body.error, 'codename_taken');
    assert.ok(again.body.message);
  });

  test('a wrong password and an unknown codename get the same 401 answer', async () => {
    await signUp(svc.origin, 'Carol', 'carols password');
    const wrong = await post('/api/auth/login', { codename: 'Carol', password: 'not her password' });
    const unknown = await post('/api/auth/login', { codename: 'Nobody', password: 'whatever123' });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.headers.get('set-cookie'), null);
    assert.deepEqual(wrong.body, unknown.body);
    assert.equal(unknown.status, 401);
    assert.equal(wrong.body.error, 'invalid_credentials');
  });

  test('a legacy codename answers 409 until claimed; the claim issues a recovery code and signs in', async () => {
    execFileSync(process.execPath, [SEED, 'OldTimer'], { env: { ...process.env, VORTELL_DATA_DIR: svc.dataDir } });
    const login = await post('/api/auth/login', { codename: 'oldtimer', password: 'anything at all' });
    assert.equal(login.status, 409);
    assert.equal(login.body.error, 'legacy_setup_required');

    const claim = await post('/api/auth/set-password', { codename: 'oldtimer', password: 'my new password' });
    assert.equal(claim.status, 200);
    assert.equal(claim.body.codename, 'OldTimer');
    assert.match(claim.body.recovery_code, CODE);
    assert.ok(sessionCookie(claim));

    const second = await post('/api/auth/set-password', { codename: 'OldTimer', password: 'hijack attempt' });
    assert.equal(second.status, 409);
    assert.equal(second.body.error, 'already_claimed');
    assert.equal((await post('/api/auth/login', { codename: 'OldTimer', password: 'my new password' })).status, 200);
  });

  test('recovery sets a new password, issues a new code once, and the old code and password die', async () => {
    const acct = await signUp(svc.origin, 'Dora', 'first password');
    const rec = await post('/api/auth/recover', { codename: 'DORA', recovery_code: ` ${acct.recoveryCode} `, new_password: 'second password' });
    assert.equal(rec.status, 200);
    assert.equal(rec.body.codename, 'Dora');
    assert.match(rec.body.new_recovery_code, CODE);
    assert.notEqual(rec.body.new_recovery_code, acct.recoveryCode);

    const reuse = await post('/api/auth/recover', { codename: 'Dora', recovery_code: acct.recoveryCode, new_password: 'third password' });
    assert.equal(reuse.status, 401);
    assert.equal(reuse.body.error, 'invalid_recovery_code');
    assert.equal((await post('/api/auth/login', { codename: 'Dora', password: 'first password' })).status, 401);
    assert.equal((await post('/api/auth/login', { codename: 'Dora', password: 'second password' })).status, 200);
    const next = await post('/api/auth/recover', { codename: 'Dora', recovery_code: rec.body.new_recovery_code, new_password: 'third password' });
    assert.equal(next.status, 200);
  });

  test('bad input is refused with 400 and a JSON error, and creates nothing', async () => {
    const cases = [
      ['/api/auth/signup', { codename: 'Eve', password: 'short' }, 'weak_password'],
      ['/api/auth/signup', { codename: '   ', password: 'long enough' }, 'invalid_codename'],
      ['/api/auth/signup', { codename: 'x'.repeat(33), password: 'long enough' }, 'invalid_codename'],
      ['/api/auth/signup', { codename: 'Eve\u0000', password: 'long enough' }, 'invalid_codename'],
      ['/api/auth/signup', { codename: 'Eve', password: 12345678 }, 'invalid_request'],
      ['/api/auth/signup', { codename: 'Eve' }, 'invalid_request'],
      ['/api/auth/signup', [], 'invalid_request'],
      ['/api/auth/signup', '{"codename": "Eve", ', 'invalid_json'],
      ['/api/auth/login', { codename: ['Eve'], password: 'long enough' }, 'invalid_request'],
      ['/api/auth/recover', { codename: 'Eve', recovery_code: '', new_password: 'long enough' }, 'invalid_recovery_code'],
      ['/api/auth/recover', { codename: 'Eve', recovery_code: 'x', new_password: 'short' }, 'weak_password'],
    ];
    for (const [p, body, error] of cases) {
      const res = await post(p, body);
      assert.equal(res.status, 400, `${p} ${JSON.stringify(body)}`);
      assert.equal(res.body.ok, false);
      assert.equal(res.body.error, error, `${p} ${JSON.stringify(body)}`);
      assert.equal(typeof res.body.message, 'string');
    }
    const form = await fetch(svc.origin + '/api/auth/signup', {
      method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'codename=Eve&password=long+enough',
    });
    assert.equal(form.status, 400);
    // None of these created Eve.
    const eve = await post('/api/auth/signup', { codename: 'Eve', password: 'long enough' });
    assert.equal(eve.status, 201);
  });
});

test('repeated failed sign-ins are slowed per codename and per address', async (t) => {
  const svc = await startService({
    env: { VORTELL_LOGIN_FREE_FAILURES: '2', VORTELL_LOGIN_FREE_PER_ADDRESS: '4', VORTELL_LOGIN_BACKOFF_MS: '60000' },
  });
  t.after(() => svc.stop());
  const login = (codename, password) => postJson(svc.origin, '/api/auth/login', { codename, password });
  await signUp(svc.origin, 'Target', 'the real password');
  await signUp(svc.origin, 'Bystander', 'bystander pass');

  assert.equal((await login('Target', 'guess one')).status, 401);
  assert.equal((await login('target', 'guess two')).status, 401);
  assert.equal((await login('Target', 'guess three')).status, 401); // the third failure starts the wait
  const held = await login('TARGET', 'the real password');
  assert.equal(held.status, 429);
  assert.equal(held.body.error, 'too_many_attempts');
  assert.ok(Number(held.headers.get('retry-after')) > 0);

  // Another codename from the same address still works until the address's own allowance is spent.
  assert.equal((await login('Bystander', 'bystander pass')).status, 200);
  assert.equal((await login('Bystander', 'wrong')).status, 401); // 4th failure of this address
  assert.equal((await login('Bystander', 'wrong again')).status, 401); // 5th: the address waits now
  assert.equal((await login('Bystander', 'bystander pass')).status, 429);
});

test('password hashes run a bounded number at a time; the excess is answered 503 busy', async (t) => {
  const svc = await startService({ env: { VORTELL_SCRYPT_CONCURRENCY: '1', VORTELL_SCRYPT_QUEUE: '1' } });
  t.after(() => svc.stop());
  const answers = await Promise.all(Array.from({ length: 8 }, (_, i) =>
    postJson(svc.origin, '/api/auth/signup', { codename: `burst${i}`, password: 'burst password' })));
  const statuses = answers.map((a) => a.status);
  assert.ok(statuses.includes(201), statuses.join());
  assert.ok(statuses.includes(503), statuses.join());
  for (const a of answers.filter((x) => x.status === 503)) assert.equal(a.body.error, 'busy');
  // A refused signup created nothing: the codename is still free.
  const refused = answers.findIndex((a) => a.status === 503);
  const retry = await postJson(svc.origin, '/api/auth/signup', { codename: `burst${refused}`, password: 'burst password' });
  assert.equal(retry.status, 201);
});
