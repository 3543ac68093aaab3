'use strict';
// Every setting of the chat service, read once from the environment.
// Each entry names its variable, its default and what it does; the README points here.

const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '..', '..');

// Purge times a room may have, in minutes (the choices the client offers).
const PURGE_CHOICES = Object.freeze([5, 15, 30, 60, 360, 1440, 10080]);
const DEFAULT_PURGE_MINUTES = 1440;

class ConfigError extends Error {}

function readInt(env, name, fallback, { min = -Infinity, max = Infinity } = {}) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  if (!/^-?\d+$/.test(raw.trim())) throw new ConfigError(`${name} must be an integer (got "${raw}")`);
  const value = Number(raw);
  if (value < min || value > max) throw new ConfigError(`${name} must be between ${min} and ${max}`);
  return value;
}

function readNumber(env, name, fallback, { min = -Infinity, max = Infinity } = {}) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const value = Number(raw);
  if (!Number.isFinite(value) || value < min || value > max) {
    throw new ConfigError(`${name} must be a number between ${min} and ${max}`);
  }
  return value;
}

function readBool(env, name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  if (/^(1|true|yes|on)$/i.test(raw)) return true;
  if (/^(0|false|no|off)$/i.test(raw)) return false;
  throw new ConfigError(`${name} must be true or false`);
}

// "burst,perSecond": a token bucket that holds `burst` events and refills `perSecond` a second.
function readRate(env, name, burst, perSecond) {
  const raw = env[name];
  if (raw === undefined || raw === '') return { burst, perSecond };
  const m = /^\s*(\d+)\s*,\s*(\d+(?:\.\d+)?)\s*$/.exec(raw);
  if (!m || Number(m[1]) < 1 || Number(m[2]) <= 0) {
    throw new ConfigError(`${name} must read "burst,perSecond", for instance "20,5"`);
  }
  return { burst: Number(m[1]), perSecond: Number(m[2]) };
}

function readPublicUrl(env) {
  const raw = (env.VORTELL_PUBLIC_URL || '').trim();
  if (!raw) return null;
  let url;
  try { url = new URL(raw); } catch { throw new ConfigError('VORTELL_PUBLIC_URL must be an absolute http(s) URL'); }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new ConfigError('VORTELL_PUBLIC_URL must be an http(s) URL');
  }
  return url.href.replace(/\/+$/, '');
}

function readWallet(env, name, pattern, what) {
  const raw = (env[name] || '').trim();
  if (raw && !pattern.test(raw)) throw new ConfigError(`${name} must be ${what}`);
  return raw;
}

function readHex32(env, name) {
  const raw = (env[name] || '').trim().toLowerCase();
  if (!raw) return null;
  if (!/^[0-9a-f]{64}$/.test(raw)) throw new ConfigError(`${name} must be 64 hexadecimal characters`);
  return raw;
}

function loadConfig(env = process.env) {
  const scryptN = readInt(env, 'VORTELL_SCRYPT_N', 131072, { min: 1024, max: 1 << 20 });
  if ((scryptN & (scryptN - 1)) !== 0) throw new ConfigError('VORTELL_SCRYPT_N must be a power of two');
  const photoMaxBytes = readInt(env, 'VORTELL_PHOTO_MAX_BYTES', 6 * 1024 * 1024, { min: 1024, max: 64 * 1024 * 1024 });

  return Object.freeze({
    // Address and port to listen on. VORTELL_PORT=0 picks a free port (the listening line tells which).
    host: env.VORTELL_HOST || '127.0.0.1',
    port: readInt(env, 'VORTELL_PORT', 8787, { min: 0, max: 65535 }),
    // Folder of the SQLite store (created when missing). Relative paths are taken from the working directory.
    dataDir: path.resolve(env.VORTELL_DATA_DIR || 'data'),
    // Folder served at "/". Default: the repository's public/ folder.
    publicDir: path.resolve(env.VORTELL_PUBLIC_DIR || path.join(REPO_ROOT, 'public')),
    // The service's public base URL (a tunnel or reverse proxy), answered by /api/tunnel-url and
    // accepted as a WebSocket origin. Unset: /api/tunnel-url answers null.
    publicUrl: readPublicUrl(env),
    // Operator token for the operations console. Unset: the console stays locked.
    adminToken: env.VORTELL_ADMIN_TOKEN || null,
    // Take the client address from X-Forwarded-For (only behind a proxy you run). Default false.
    trustProxy: readBool(env, 'VORTELL_TRUST_PROXY', false),

    // Password hashing: scrypt cost N (r=8, p=1). Default 2^17; tests lower it to 16384.
    scryptN,
    // How many password hashes may run at once (each needs 128 * N * 8 bytes of memory), and how many
    // may wait; beyond that sign-ins are answered 503 "busy".
    scryptConcurrency: readInt(env, 'VORTELL_SCRYPT_CONCURRENCY', 2, { min: 1, max: 64 }),
    scryptQueue: readInt(env, 'VORTELL_SCRYPT_QUEUE', 64, { min: 0, max: 100000 }),
    // Failed sign-ins: this many failures are free per codename (and VORTELL_LOGIN_FREE_PER_ADDRESS per
    // client address); each further failure doubles a wait, starting at VORTELL_LOGIN_BACKOFF_MS and
    // capped at VORTELL_LOGIN_BACKOFF_MAX_MS, during which attempts are answered 429. Failures are
    // forgotten after VORTELL_LOGIN_FAILURE_WINDOW_MS without one.
    loginFreeFailures: readInt(env, 'VORTELL_LOGIN_FREE_FAILURES', 5, { min: 0 }),
    loginFreePerAddress: readInt(env, 'VORTELL_LOGIN_FREE_PER_ADDRESS', 20, { min: 0 }),
    loginBackoffMs: readInt(env, 'VORTELL_LOGIN_BACKOFF_MS', 1000, { min: 1 }),
    loginBackoffMaxMs: readInt(env, 'VORTELL_LOGIN_BACKOFF_MAX_MS', 5 * 60 * 1000, { min: 1 }),
    loginFailureWindowMs: readInt(env, 'VORTELL_LOGIN_FAILURE_WINDOW_MS', 15 * 60 * 1000, { min: 1 }),
    // Lifetime of a session cookie, in days.
    sessionDays: readInt(env, 'VORTELL_SESSION_DAYS', 30, { min: 1, max: 3650 }),

    // Purge: how often the sweep runs, and how long one "purge minute" lasts (tests shorten it so a
    // 5-minute purge takes seconds).
    purgeSweepMs: readInt(env, 'VORTELL_PURGE_SWEEP_MS', 15000, { min: 10 }),
    purgeMinuteMs: readInt(env, 'VORTELL_PURGE_MINUTE_MS', 60000, { min: 1 }),
    purgeChoices: PURGE_CHOICES,
    defaultPurgeMinutes: DEFAULT_PURGE_MINUTES,
    // Newest messages sent in chat_history on a join.
    historyLimit: readInt(env, 'VORTELL_HISTORY_LIMIT', 1000, { min: 1, max: 100000 }),
    // ...and at most about this many bytes of them (photos are large).
    historyMaxBytes: readInt(env, 'VORTELL_HISTORY_MAX_BYTES', 32 * 1024 * 1024, { min: 1024 }),
    // Longest chat_message text, in characters.
    messageMaxChars: readInt(env, 'VORTELL_MESSAGE_MAX_CHARS', 65536, { min: 256, max: 1024 * 1024 }),
    // Largest photo ciphertext accepted, in bytes (before base64). The socket's frame limit follows
    // from it, with room to refuse a slightly larger photo with photo_error instead of dropping the socket.
    photoMaxBytes,
    maxHttpBufferSize: Math.ceil((Math.ceil(photoMaxBytes / 3) * 4) * 1.25) + 64 * 1024,
    // Longest side of a photo, in pixels.
    photoMaxDimension: readInt(env, 'VORTELL_PHOTO_MAX_DIMENSION', 1600, { min: 16, max: 16384 }),

    // Per-connection rates, "burst,perSecond".
    rates: Object.freeze({
      join_room: readRate(env, 'VORTELL_RATE_JOIN_ROOM', 10, 1),
      chat_message: readRate(env, 'VORTELL_RATE_CHAT_MESSAGE', 20, 5),
      chat_photo: readRate(env, 'VORTELL_RATE_CHAT_PHOTO', 5, 0.2),
      pop_bubble: readRate(env, 'VORTELL_RATE_POP_BUBBLE', 30, 10),
      update_purge: readRate(env, 'VORTELL_RATE_UPDATE_PURGE', 5, 0.5),
      send_gift: readRate(env, 'VORTELL_RATE_SEND_GIFT', 5, 0.2),
    }),

    // Lifetime counters: how often they are written to the store, and how long an answer of
    // /api/ecosystem/metrics is reused.
    metricsFlushMs: readInt(env, 'VORTELL_METRICS_FLUSH_MS', 60000, { min: 10 }),
    metricsCacheMs: readInt(env, 'VORTELL_METRICS_CACHE_MS', 5000, { min: 0 }),

    // Gift catalog file (JSON: { "catalog": { kind: { emoji, name, effect } } }).
    giftCatalogFile: path.resolve(env.VORTELL_GIFT_CATALOG || path.join(__dirname, '..', 'catalog', 'gifts.json')),

    // Platform fee on wallet transfers, in percent, and the wallets it goes to. With neither wallet
    // set, no fee is charged whatever the percent.
    feePercent: readNumber(env, 'VORTELL_FEE_PERCENT', 0.5, { min: 0, max: 50 }),
    feeWalletEvm: readWallet(env, 'VORTELL_FEE_WALLET_EVM', /^0x[0-9a-fA-F]{40}$/, 'an EVM address (0x and 40 hex digits)'),
    feeWalletSolana: readWallet(env, 'VORTELL_FEE_WALLET_SOLANA', /^[1-9A-HJ-NP-Za-km-z]{32,44}$/, 'a Solana address (base58)'),

    // Encrypted-swap solver: its X25519 public key (64 hex characters) and how many solvers are online.
    swapSolverPubHex: readHex32(env, 'VORTELL_SWAP_SOLVER_PUB_HEX'),
    swapSolverCount: readInt(env, 'VORTELL_SWAP_SOLVER_COUNT', 0, { min: 0 }),
  });
}

module.exports = { loadConfig, ConfigError, PURGE_CHOICES, DEFAULT_PURGE_MINUTES };
