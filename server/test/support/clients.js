'use strict';
// Small helpers for tests that talk to a running service: accounts over HTTP, members over Socket.IO.

const { io } = require('socket.io-client');

async function postJson(origin, path, body, headers = {}) {
  const res = await fetch(origin + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* left null */ }
  return { status: res.status, body: json, headers: res.headers };
}

const sessionCookie = (res) => {
  const header = res.headers.get('set-cookie');
  return header ? header.split(';')[0] : null;
};

/** Creates an account and returns { codename, cookie, recoveryCode }. */
async function signUp(origin, codename, password = 'correct horse') {
  const res = await postJson(origin, '/api/auth/signup', { codename, password });
  if (res.status !== 201) throw new Error(`signup of ${codename} failed: ${res.status} ${JSON.stringify(res.body)}`);
  return { codename: res.body.codename, cookie: sessionCookie(res), recoveryCode: res.body.recovery_code };
}

/** A connected socket that records every event it receives. */
async function connect(origin, { cookie, headers = {} } = {}) {
  const socket = io(origin, {
    transports: ['websocket'],
    reconnection: false,
    forceNew: true,
    extraHeaders: { ...(cookie ? { cookie } : {}), ...headers },
  });
  socket.received = [];
  socket.onAny((event, payload) => socket.received.push({ event, payload }));
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('connect_error', reject);
  });
  return socket;
}

/** Waits for the next `event` (after those already seen) whose payload passes `match`. */
function next(socket, event, match = () => true, timeoutMs = 3000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      socket.off(event, on);
      reject(new Error(`no ${event} within ${timeoutMs} ms`));
    }, timeoutMs);
    function on(payload) {
      if (!match(payload)) return;
      clearTimeout(timer);
      socket.off(event, on);
      resolve(payload);
    }
    socket.on(event, on);
  });
}

/** Resolves after `ms` with the events of `socket` received meanwhile. */
async function collect(socket, ms) {
  const start = socket.received.length;
  await new Promise((r) => setTimeout(r, ms));
  return socket.received.slice(start);
}

/** Joins a room and resolves with { joined, history }. */
async function join(socket, roomId, username, purgeMinutes = 1440) {
  const joined = next(socket, 'room_joined');
  const history = next(socket, 'chat_history');
  socket.emit('join_room', { roomId, username, purgeMinutes });
  return { joined: await joined, history: await history };
}

/** A signed-in member, connected and in the room. */
async function member(origin, codename, roomId, purgeMinutes) {
  const account = await signUp(origin, codename);
  const socket = await connect(origin, { cookie: account.cookie });
  const { joined, history } = await join(socket, roomId, account.codename, purgeMinutes);
  return { ...account, socket, joined, history };
}

const roomId = (ch) => ch.repeat(64);

module.exports = { postJson, sessionCookie, signUp, connect, next, collect, join, member, roomId };
