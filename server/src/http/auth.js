'use strict';
// The account endpoints: POST JSON, answer JSON, set the session cookie on success.

const { sendError } = require('./errors');
const { PASSWORD_MAX } = require('../auth/account-service');

const text = (maxLength) => ({ type: 'string', maxLength });
const bodySchema = (fields) => ({
  body: {
    type: 'object',
    required: Object.keys(fields),
    properties: fields,
  },
});

const SCHEMAS = {
  credentials: bodySchema({ codename: text(200), password: text(PASSWORD_MAX) }),
  recover: bodySchema({ codename: text(200), recovery_code: text(200), new_password: text(PASSWORD_MAX) }),
};

function authRoutes(app, { accountService, sessions }) {
  function answer(request, reply, result) {
    if (result.account) {
      const token = sessions.start(result.account.id);
      reply.setCookie(sessions.cookieName, token, sessions.cookieOptions(request.protocol === 'https'));
    }
    if (result.body.retry_after) reply.header('Retry-After', String(result.body.retry_after));
    return reply.code(result.status).send(result.body);
  }

  function route(path, schema, operation) {
    app.post(path, { schema }, async (request, reply) => {
      try {
        return answer(request, reply, await operation(request.body, request.ip));
      } catch (err) {
        if (err.code === 'busy') return sendError(reply, 503, 'busy', 'The service is busy. Try again in a moment.');
        throw err;
      }
    });
  }

  route('/api/auth/login', SCHEMAS.credentials, (body, ip) => accountService.login(body, ip));
  route('/api/auth/signup', SCHEMAS.credentials, (body) => accountService.signup(body));
  route('/api/auth/set-password', SCHEMAS.credentials, (body) => accountService.setPassword(body));
  route('/api/auth/recover', SCHEMAS.recover, (body, ip) => accountService.recover(body, ip));
}

module.exports = { authRoutes };
