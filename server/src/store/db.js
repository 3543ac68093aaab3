'use strict';
// Opens the SQLite store in the data folder and brings its schema up to date.

const fs = require('node:fs');
const path = require('node:path');
const Database = require('better-sqlite3');

const SCHEMA = `
CREATE TABLE IF NOT EXISTS accounts (
  id            INTEGER PRIMARY KEY,
  codename      TEXT NOT NULL,              -- canonical spelling, as first registered
  codename_key  TEXT NOT NULL UNIQUE,       -- case-folded form used for lookups
  password_hash TEXT,                       -- NULL for a legacy account that has not been claimed
  recovery_hash TEXT,
  created_at    INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash  TEXT PRIMARY KEY,             -- SHA-256 of the cookie value; the value itself is never kept
  account_id  INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at  INTEGER NOT NULL,
  expires_at  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account_id);
CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires_at);
CREATE TABLE IF NOT EXISTS rooms (
  room_id       TEXT PRIMARY KEY,
  purge_minutes INTEGER NOT NULL,
  created_at    INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  room_id     TEXT NOT NULL,
  sender      TEXT NOT NULL,
  kind        TEXT,                         -- NULL for text, 'photo' for photos
  text        TEXT NOT NULL,
  meta        TEXT,
  bytes       INTEGER NOT NULL,             -- ciphertext bytes, for the lifetime counters
  created_at  INTEGER NOT NULL,
  expires_at  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_room ON messages(room_id, id);
CREATE INDEX IF NOT EXISTS messages_by_expiry ON messages(expires_at);
CREATE TABLE IF NOT EXISTS counters (
  name  TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
`;

function openDatabase(dataDir) {
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const db = new Database(path.join(dataDir, 'vortell.sqlite3'));
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = NORMAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  db.exec(SCHEMA);
  return db;
}

module.exports = { openDatabase };
