'use strict';
// A small update server for the updater and window tests: the same routes over HTTPS and, for
// pages a web view opens without the test authority, over plain HTTP.
// Usage: node release-server.js <cert.pem> <key.pem> <routes.json> <request-log> [http port]
// routes.json maps a path prefix to { status, body?, file?, headers? }; the longest prefix wins.
// "{{origin}}" in a body stands for the server's own origin (https://localhost:<port>).
// Each request is appended to the log as one JSON line {method, url, headers, body}.
// Prints "listening <https port> <http port>" once ready; ends when its standard input closes.
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');

const [certFile, keyFile, routesFile, logFile, plainPort] = process.argv.slice(2);
const routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));

function routeFor(url) {
  let best = null;
  for (const prefix of Object.keys(routes)) {
    if (url.startsWith(prefix) && (!best || prefix.length > best.length)) best = prefix;
  }
  return best === null ? { status: 404, body: 'no route' } : routes[best];
}

function handle(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    fs.appendFileSync(logFile, JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body }) + '\n');
    answer(req, res);
  });
}

function answer(req, res) {
  const route = routeFor(req.url);
  const origin = `https://localhost:${server.address().port}`;
  const body = route.file ? fs.readFileSync(route.file) : Buffer.from((route.body || '').replaceAll('{{origin}}', origin));
  if (route.status === 204) {
    res.writeHead(204);
    res.end();
    return;
  }
  res.writeHead(route.status, { 'Content-Length': body.length, ...(route.headers || {}) });
  res.end(body);
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, handle);
const plain = http.createServer(handle);
server.listen(0, '127.0.0.1', () => {
  plain.listen(Number(plainPort || 0), '127.0.0.1', () => {
    process.stdout.write(`listening ${server.address().port} ${plain.address().port}\n`);
  });
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
