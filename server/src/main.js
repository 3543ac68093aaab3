'use strict';
// Starts the chat service: settings, store, HTTP API and web folder, relay.

const { loadConfig, ConfigError } = require('./config');
const { openDatabase } = require('./store/db');
const { createAccountStore } = require('./store/accounts');
const { createMessageStore } = require('./store/messages');
const { createCounterStore } = require('./store/counters');
const { createPasswordHasher } = require('./auth/passwords');
const { createAccountService } = require('./auth/account-service');
const { createSessions } = require('./auth/sessions');
const { createMetrics } = require('./metrics');
const { loadGiftCatalog } = require('./gifts');
const { buildApp } = require('./http/app');
const { createRelay } = require('./relay');

async function start(env = process.env) {
  const config = loadConfig(env);
  const gifts = loadGiftCatalog(config.giftCatalogFile);
  const db = openDatabase(config.dataDir);
  const accounts = createAccountStore(db);
  const messages = createMessageStore(db, { purgeMinuteMs: config.purgeMinuteMs });
  const metrics = createMetrics({ counterStore: createCounterStore(db), flushMs: config.metricsFlushMs, cacheMs: config.metricsCacheMs });
  const sessions = createSessions({ accounts, sessionDays: config.sessionDays });
  const hasher = createPasswordHasher(config);
  let relay = null;
  // A recovery ends the account's sessions; its open connections go with them.
  const accountService = createAccountService({
    accounts, hasher, config, onSignedOutEverywhere: (accountId) => relay && relay.disconnectAccount(accountId),
  });

  const app = await buildApp({ config, accountService, sessions, gifts, metrics });
  await app.ready();
  let port = config.port;
  relay = createRelay({
    httpServer: app.server, config, messages, sessions, metrics, gifts, getPort: () => port,
  });
  await app.listen({ host: config.host, port: config.port });
  port = app.server.address().port;

  // Expired messages of the time the service was down go at once.
  relay.sweep();
  const housekeeping = setInterval(() => accounts.deleteExpiredSessions(), 60 * 60 * 1000);
  housekeeping.unref();

  const shownHost = config.host.includes(':') ? `[${config.host}]` : config.host;
  process.stdout.write(`Vortell Chat service listening on http://${shownHost}:${port}/\n`);

  let stopping = null;
  async function stop() {
    if (stopping) return stopping;
    stopping = (async () => {
      clearInterval(housekeeping);
      await relay.close();
      await app.close();
      messages.flush();
      metrics.stop(); // writes the last counter deltas
      db.close();
    })();
    return stopping;
  }
  return { config, port, stop };
}

if (require.main === module) {
  start().then(({ stop }) => {
    const shutdown = () => {
      stop().then(() => process.exit(0), (err) => {
        process.stderr.write(`shutdown failed: ${err.message}\n`);
        process.exit(1);
      });
    };
    process.on('SIGINT', shutdown);
    process.on('SIGTERM', shutdown);
  }, (err) => {
    process.stderr.write(err instanceof ConfigError ? `configuration: ${err.message}\n` : `could not start: ${err.stack || err.message}\n`);
    process.exit(1);
  });
}

module.exports = { start };
