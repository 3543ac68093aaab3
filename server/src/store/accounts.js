'use strict';
// Accounts and their sessions. Codenames are looked up by a case-folded key; the first spelling
// registered stays the canonical one.

function codenameKey(codename) {
  return codename.normalize('NFC').toLowerCase();
}

function createAccountStore(db) {
  const q = {
    byKey: db.prepare('SELECT id, codename, password_hash, recovery_hash FROM accounts WHERE codename_key = ?'),
    byId: db.prepare('SELECT id, codename FROM accounts WHERE id = ?'),
    insert: db.prepare(`INSERT INTO accounts (codename, codename_key, password_hash, recovery_hash, created_at)
                        VALUES (@codename, @key, @passwordHash, @recoveryHash, @now)
                        ON CONFLICT(codename_key) DO NOTHING`),
    setCredentials: db.prepare(`UPDATE accounts SET password_hash = ?, recovery_hash = ?
                                WHERE id = ? AND recovery_hash = ?`),
    claim: db.prepare(`UPDATE accounts SET password_hash = ?, recovery_hash = ?
                       WHERE id = ? AND password_hash IS NULL`),
    insertSession: db.prepare('INSERT INTO sessions (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)'),
    sessionAccount: db.prepare(`SELECT a.id, a.codename FROM sessions s JOIN accounts a ON a.id = s.account_id
                                WHERE s.token_hash = ? AND s.expires_at > ?`),
    deleteSessionsOf: db.prepare('DELETE FROM sessions WHERE account_id = ?'),
    deleteExpiredSessions: db.prepare('DELETE FROM sessions WHERE expires_at <= ?'),
  };

  return {
    findByCodename(codename) {
      return q.byKey.get(codenameKey(codename)) || null;
    },
    /** Creates an account; returns it, or null when the codename (in any case) is taken. */
    create(codename, { passwordHash = null, recoveryHash = null } = {}) {
      const info = q.insert.run({ codename, key: codenameKey(codename), passwordHash, recoveryHash, now: Date.now() });
      if (info.changes === 0) return null;
      return { id: Number(info.lastInsertRowid), codename };
    },
    /** Sets a password on a legacy account; false when it already has one. */
    claim(accountId, passwordHash, recoveryHash) {
      return q.claim.run(passwordHash, recoveryHash, accountId).changes === 1;
    },
    /** Replaces password and recovery code and signs the account out everywhere, provided the
     *  recovery code is still the one that was checked (a code works once). */
    resetCredentials: db.transaction((accountId, oldRecoveryHash, passwordHash, recoveryHash) => {
      if (q.setCredentials.run(passwordHash, recoveryHash, accountId, oldRecoveryHash).changes !== 1) return false;
      q.deleteSessionsOf.run(accountId);
      return true;
    }),
    addSession(tokenHash, accountId, lifetimeMs) {
      const now = Date.now();
      q.insertSession.run(tokenHash, accountId, now, now + lifetimeMs);
    },
    accountForSession(tokenHash) {
      return q.sessionAccount.get(tokenHash, Date.now()) || null;
    },
    deleteExpiredSessions() {
      return q.deleteExpiredSessions.run(Date.now()).changes;
    },
  };
}

module.exports = { createAccountStore, codenameKey };
