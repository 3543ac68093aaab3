'use strict';
// The public, read-only API the pages use: public URL, gift catalog, fee quote, swap configuration
// and the lifetime counters.

const { sendError } = require('./errors');

const AMOUNT = /^(?=\.?\d)\d*(?:\.\d*)?(?:[eE][-+]?\d{1,3})?$/;
const MAX_AMOUNT = 1e15;

// Rounds to 9 decimals (a lamport; finer than any token the wallets send).
const round9 = (x) => Math.round(x * 1e9) / 1e9;

function publicApiRoutes(app, { config, gifts, metrics }) {
  const noStore = (reply) => reply.header('Cache-Control', 'no-store');

  app.get('/api/tunnel-url', async (request, reply) => {
    noStore(reply);
    return { url: config.publicUrl };
  });

  app.get('/api/gifts/catalog', async (request, reply) => {
    reply.header('Cache-Control', 'no-cache');
    return { catalog: gifts };
  });

  // The fee quote. Without any fee wallet there is nowhere to send a fee, so none is charged.
  const chargesFee = config.feePercent > 0 && (config.feeWalletEvm || config.feeWalletSolana);
  app.get('/api/fee', async (request, reply) => {
    noStore(reply);
    const raw = typeof request.query.amount === 'string' ? request.query.amount.trim() : '';
    const amount = raw.length <= 40 && AMOUNT.test(raw) ? Number(raw) : NaN;
    if (!Number.isFinite(amount) || amount > MAX_AMOUNT) {
      return sendError(reply, 400, 'invalid_amount', 'amount must be a non-negative decimal number, like 1.5.');
    }
    const feePercent = chargesFee ? config.feePercent : 0;
    const feeAmount = round9((amount * feePercent) / 100);
    return {
      feePercent,
      feeAmount,
      netAmount: round9(amount - feeAmount),
      feeWallets: { evm: config.feeWalletEvm, solana: config.feeWalletSolana },
    };
  });

  app.get('/api/swap/config', async (request, reply) => {
    noStore(reply);
    return { solver_pub_hex: config.swapSolverPubHex, solver_count: config.swapSolverPubHex ? config.swapSolverCount : 0 };
  });

  app.get('/api/ecosystem/metrics', async (request, reply) => {
    noStore(reply);
    return metrics.answer();
  });
}

module.exports = { publicApiRoutes };
