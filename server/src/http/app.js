'use strict';
// The HTTP side of the service: JSON API, account endpoints and the web folder.

const fs = require('node:fs');
const Fastify = require('fastify');
const fastifyCookie = require('@fastify/cookie');
const fastifyStatic = require('@fastify/static');
const { errorHandler, sendError } = require('./errors');
const { authRoutes } = require('./auth');
const { publicApiRoutes } = require('./public-api');

async function buildApp({ config, accountService, sessions, gifts, metrics }) {
  const app = Fastify({
    logger: false,
    bodyLimit: 64 * 1024,
    trustProxy: config.trustProxy,
    // Types are checked, never coerced: a number where text belongs is refused.
    ajv: { customOptions: { coerceTypes: false, removeAdditional: false } },
  });
  app.setErrorHandler(errorHandler);
  await app.register(fastifyCookie);

  authRoutes(app, { accountService, sessions });
  publicApiRoutes(app, { config, gifts, metrics });

  if (fs.existsSync(config.publicDir)) {
    await app.register(fastifyStatic, {
      root: config.publicDir,
      index: ['index.html'],
      extensions: ['html'], // "/about" serves about.html, as the pages link it
    });
  }

  app.setNotFoundHandler((request, reply) => sendError(reply, 404, 'not_found', 'Not found.'));
  return app;
}

module.exports = { buildApp };
