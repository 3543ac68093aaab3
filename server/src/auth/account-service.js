'use strict';
// Sign-up, sign-in, legacy claim and recovery. Each operation answers { status, body } in the
// service's JSON form, plus the account to start a session for on success.

const { newRecoveryCode, sha256, sameHash } = require('./tokens');
const { createThrottle } = require('./throttle');

const CODENAME_MAX = 32;
const PASSWORD_MIN = 8;
const PASSWORD_MAX = 1024;

const fail = (status, error, message, extra) => ({ status, body: { ok: false, error, message, ...extra } });
const invalidCredentials = () =>
  fail(401, 'invalid_credentials', 'Wrong codename or password.');

/** Trimmed codename, or an error answer. */
function checkCodename(raw) {
  const codename = String(raw).trim().normalize('NFC');
  if (codename.length === 0) return { error: fail(400, 'invalid_codename', 'Codename required.') };
  if ([...codename].length > CODENAME_MAX) {
    return { error: fail(400, 'invalid_codename', `Codename too long (at most ${CODENAME_MAX} characters).`) };
  }
  if (/\p{C}/u.test(codename)) {
    return { error: fail(400, 'invalid_codename', 'Codename contains characters that cannot be shown.') };
  }
  return { codename };
}

function checkNewPassword(password) {
  if (password.length < PASSWORD_MIN) {
    return fail(400, 'weak_password', `Password too short (at least ${PASSWORD_MIN} characters).`);
  }
  if (password.length > PASSWORD_MAX) {
    return fail(400, 'invalid_password', `Password too long (at most ${PASSWORD_MAX} characters).`);
  }
  return null;
}

// onSignedOutEverywhere(accountId) runs after a recovery has ended every session of the account.
function createAccountService({ accounts, hasher, config, onSignedOutEverywhere = () => {} }) {
  const throttleOpts = {
    backoffMs: config.loginBackoffMs, backoffMaxMs: config.loginBackoffMaxMs, windowMs: config.loginFailureWindowMs,
  };
  const byCodename = createThrottle({ ...throttleOpts, freeFailures: config.loginFreeFailures });
  const byAddress = createThrottle({ ...throttleOpts, freeFailures: config.loginFreePerAddress });
  setInterval(() => { byCodename.prune(); byAddress.prune(); }, 60000).unref();

  // Refuses an attempt while either key is in its waiting time.
  function throttled(codename, address) {
    const codenameKey = 'c:' + codename.toLowerCase();
    const wait = Math.max(byCodename.waitMs(codenameKey), byAddress.waitMs(address));
    const answer = wait > 0
      ? fail(429, 'too_many_attempts',
        `Too many failed attempts. Try again in ${Math.ceil(wait / 1000)} seconds.`, { retry_after: Math.ceil(wait / 1000) })
      : null;
    return {
      answer,
      failed() { byCodename.fail(codenameKey); byAddress.fail(address); },
      succeeded() { byCodename.reset(codenameKey); },
    };
  }

  function issueRecovery() {
    const code = newRecoveryCode();
    return { code, hash: sha256(code) };
  }

  return {
    async login({ codename: raw, password }, address) {
      const { codename, error } = checkCodename(raw);
      if (error) return error;
      const gate = throttled(codename, address);
      if (gate.answer) return gate.answer;
      const account = accounts.findByCodename(codename);
      if (account && account.password_hash === null) {
        return fail(409, 'legacy_setup_required',
          'This codename pre-dates passwords. Set a password to claim it.');
      }
      const ok = account ? await hasher.verify(password, account.password_hash) : await hasher.burnTime(password);
      if (!ok) { gate.failed(); return invalidCredentials(); }
      gate.succeeded();
      return { status: 200, body: { ok: true, codename: account.codename }, account };
    },

    async signup({ codename: raw, password }) {
      const { codename, error } = checkCodename(raw);
      if (error) return error;
      const weak = checkNewPassword(password);
      if (weak) return weak;
      const taken = () => fail(409, 'codename_taken',
        'That codename is already taken. Sign in with its password, or pick another codename.');
      if (accounts.findByCodename(codename)) return taken();
      const passwordHash = await hasher.hash(password);
      const recovery = issueRecovery();
      const account = accounts.create(codename, { passwordHash, recoveryHash: recovery.hash });
      if (!account) return taken(); // registered by someone else while we were hashing
      return { status: 201, body: { ok: true, codename: account.codename, recovery_code: recovery.code }, account };
    },

    async setPassword({ codename: raw, password }) {
      const { codename, error } = checkCodename(raw);
      if (error) return error;
      const weak = checkNewPassword(password);
      if (weak) return weak;
      const account = accounts.findByCodename(codename);
      if (!account) return fail(404, 'unknown_codename', 'No such codename. Create a new account instead.');
      if (account.password_hash !== null) {
        return fail(409, 'already_claimed', 'This codename already has a password. Sign in with it.');
      }
      const passwordHash = await hasher.hash(password);
      const recovery = issueRecovery();
      if (!accounts.claim(account.id, passwordHash, recovery.hash)) {
        return fail(409, 'already_claimed', 'This codename already has a password. Sign in with it.');
      }
      return { status: 200, body: { ok: true, codename: account.codename, recovery_code: recovery.code }, account };
    },

    async recover({ codename: raw, recovery_code: rawCode, new_password: newPassword }, address) {
      const { codename, error } = checkCodename(raw);
      if (error) return error;
      const code = String(rawCode).trim();
      if (!code) return fail(400, 'invalid_recovery_code', 'Recovery code required.');
      const weak = checkNewPassword(newPassword);
      if (weak) return weak;
      const gate = throttled(codename, address);
      if (gate.answer) return gate.answer;
      const account = accounts.findByCodename(codename);
      if (!account || !account.recovery_hash || !sameHash(sha256(code), account.recovery_hash)) {
        gate.failed();
        return fail(401, 'invalid_recovery_code', 'That codename and recovery code do not match.');
      }
      gate.succeeded();
      const passwordHash = await hasher.hash(newPassword);
      const recovery = issueRecovery();
      if (!accounts.resetCredentials(account.id, account.recovery_hash, passwordHash, recovery.hash)) {
        return fail(401, 'invalid_recovery_code', 'That codename and recovery code do not match.');
      }
      onSignedOutEverywhere(account.id);
      return { status: 200, body: { ok: true, codename: account.codename, new_recovery_code: recovery.code }, account };
    },
  };
}

module.exports = { createAccountService, checkCodename, CODENAME_MAX, PASSWORD_MAX };
