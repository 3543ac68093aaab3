'use strict';
// The service's error answers: JSON { ok: false, error, message }.

function sendError(reply, status, error, message) {
  return reply.code(status).type('application/json; charset=utf-8').send({ ok: false, error, message });
}

// Turns framework errors (bad JSON, schema mismatch, wrong type, too large) into that form.
function errorHandler(err, request, reply) {
  if (err.validation) {
    return sendError(reply, 400, 'invalid_request', `Invalid request: ${err.message.replace(/^body\/?/, '')}.`);
  }
  switch (err.code) {
    case 'FST_ERR_CTP_INVALID_MEDIA_TYPE':
      return sendError(reply, 400, 'unsupported_media_type', 'Send the request body as application/json.');
    case 'FST_ERR_CTP_BODY_TOO_LARGE':
      return sendError(reply, 413, 'payload_too_large', 'The request body is too large.');
    case 'FST_ERR_CTP_EMPTY_JSON_BODY':
    case 'FST_ERR_CTP_INVALID_JSON_BODY':
      return sendError(reply, 400, 'invalid_json', 'The request body is not valid JSON.');
    default:
      break;
  }
  if (err.statusCode && err.statusCode >= 400 && err.statusCode < 500) {
    return sendError(reply, err.statusCode, 'bad_request', 'The request could not be read.');
  }
  process.stderr.write(`http: ${request.method} ${request.routeOptions.url || ''} failed: ${err.message}\n`);
  return sendError(reply, 500, 'internal_error', 'Something went wrong on the service. Try again.');
}

module.exports = { sendError, errorHandler };
