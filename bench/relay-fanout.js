'use strict';
// Relay fan-out benchmark (prints figures; not a test).
//
// Starts the real service, connects ROOMS x MEMBERS sockets spread over several client processes,
// has every socket send envelopes of realistic size (~400 bytes) at a steady rate, and reports
// messages delivered per second, delivery latency (send -> each member's new_message, p50/p99) and
// the service's resident memory.
//
//   node bench/relay-fanout.js                      # the 1k and 10k socket runs
//   node bench/relay-fanout.js --rooms 50 --members 20 --rate 0.5 --seconds 20 --workers 4
//
// Sockets per process are kept under the open-file limit (ulimit -n); the service itself needs one
// descriptor per socket.

const { fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startService } = require('../server/test/support/service');

const now = () => performance.timeOrigin + performance.now();

// ---------------------------------------------------------------------------------------------
// Latency histogram: log buckets 2 % wide from 0.01 ms, mergeable across processes.
const BUCKET_BASE = Math.log(1.02);
const bucketOf = (ms) => Math.max(0, Math.floor(Math.log(Math.max(ms, 0.01) / 0.01) / BUCKET_BASE));
const msOf = (bucket) => 0.01 * Math.exp((bucket + 0.5) * BUCKET_BASE);
function percentile(hist, p) {
  const total = Object.values(hist).reduce((a, b) => a + b, 0);
  let seen = 0;
  for (const b of Object.keys(hist).map(Number).sort((x, y) => x - y)) {
    seen += hist[b];
    if (seen >= total * p) return msOf(b);
  }
  return NaN;
}

// ---------------------------------------------------------------------------------------------
// Worker: a share of the sockets.
// The clients speak the Socket.IO wire protocol (Engine.IO 4 over WebSocket) directly through `ws`,
// the WebSocket library Socket.IO itself uses: a full client per socket costs the client processes
// so much CPU that on a small machine they, not the relay, would set the figures.
class LeanSocket {
  constructor(url, cookie, { onReady, onEvent, onNewMessage, onError }) {
    const WebSocket = require('ws');
    this.ws = new WebSocket(url, { headers: { cookie }, perMessageDeflate: false });
    this.ws.on('error', onError);
    this.ws.on('message', (data) => {
      const frame = data.toString();
      if (frame === '2') this.ws.send('3'); // ping -> pong
      else if (frame.startsWith('42["new_message"')) onNewMessage(frame);
      else if (frame.startsWith('42')) { const [event, payload] = JSON.parse(frame.slice(2)); onEvent(event, payload); }
      else if (frame.startsWith('40')) onReady();
      else if (frame.startsWith('44')) onError(new Error('namespace refused: ' + frame));
      else if (frame[0] === '0') this.ws.send('40'); // open -> connect to the main namespace
    });
  }
  emit(event, payload) { this.ws.send('42' + JSON.stringify([event, payload])); }
  close() { this.ws.close(); }
}

async function worker() {
  const crypto = require('node:crypto');
  let sockets = [];
  const hist = {};
  let received = 0;
  let sent = 0;
  let rateLimited = 0;
  let recording = false;
  let lastReceiveAt = 0;

  // An envelope like the client's: {"ct","iv","n","s"}; ct carries the send time in its first 8 bytes.
  function envelope(name, n) {
    const body = crypto.randomBytes(240);
    body.writeDoubleLE(now(), 0);
    return JSON.stringify({ ct: body.toString('base64'), iv: crypto.randomBytes(12).toString('base64'), n, s: name });
  }
  // In the frame the envelope is JSON inside JSON, so its quotes arrive escaped.
  const CT = '\\"ct\\":\\"';
  function onNewMessage(frame) {
    if (!recording) return;
    received += 1;
    lastReceiveAt = Date.now();
    const at = frame.indexOf(CT) + CT.length;
    const sentAt = Buffer.from(frame.slice(at, at + 12), 'base64').readDoubleLE(0);
    const b = bucketOf(now() - sentAt);
    hist[b] = (hist[b] || 0) + 1;
  }

  process.on('message', async (msg) => {
    if (msg.type === 'connect') {
      const { origin, members } = msg;
      const url = origin.replace(/^http/, 'ws') + '/socket.io/?EIO=4&transport=websocket';
      const open = (m) => new Promise((resolve, reject) => {
        const s = new LeanSocket(url, m.cookie, {
          onReady: () => s.emit('join_room', { roomId: m.roomId, username: m.codename, purgeMinutes: 1440 }),
          onEvent: (event, payload) => {
            if (event === 'room_joined') resolve(s);
            else if (event === 'join_error') reject(new Error(payload.message));
            else if (event === 'rate_limited') rateLimited += 1;
          },
          onNewMessage,
          onError: reject,
        });
        s.member = m;
      });
      for (let i = 0; i < members.length; i += 200) {
        sockets = sockets.concat(await Promise.all(members.slice(i, i + 200).map(open)));
      }
      process.send({ type: 'ready' });
    } else if (msg.type === 'go') {
      const { rate, seconds } = msg;
      recording = true;
      const period = 1000 / rate;
      const end = Date.now() + seconds * 1000;
      for (const s of sockets) {
        let n = 0;
        const tick = () => {
          if (Date.now() >= end) return;
          s.emit('chat_message', { text: envelope(s.member.codename, n++) });
          sent += 1;
          setTimeout(tick, period);
        };
        setTimeout(tick, Math.random() * period);
      }
    } else if (msg.type === 'progress') {
      process.send({ type: 'progress', received, sent });
    } else if (msg.type === 'report') {
      recording = false;
      process.send({ type: 'report', received, sent, rateLimited, hist, lastReceiveAt });
    } else if (msg.type === 'close') {
      for (const s of sockets) s.close();
      setTimeout(() => process.exit(0), 200);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Orchestrator.
function args() {
  const a = process.argv.slice(2);
  const get = (name, fallback) => {
    const i = a.indexOf('--' + name);
    return i >= 0 ? Number(a[i + 1]) : fallback;
  };
  return { rooms: get('rooms', null), members: get('members', 10), rate: get('rate', null), seconds: get('seconds', 20), workers: get('workers', null) };
}

function rssMb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

// CPU seconds (user + system) a process has used so far.
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks
}

async function signUpMembers(origin, count) {
  const out = [];
  for (let j = 0; j < count; j++) {
    const res = await fetch(origin + '/api/auth/signup', {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ codename: `bench${j}`, password: 'benchmark password' }),
    });
    const body = await res.json();
    if (!body.ok) throw new Error(`signup failed: ${JSON.stringify(body)}`);
    out.push({ codename: body.codename, cookie: res.headers.get('set-cookie').split(';')[0] });
  }
  return out;
}

function ask(child, msg, type) {
  return new Promise((resolve) => {
    const on = (m) => { if (m.type === type) { child.off('message', on); resolve(m); } };
    child.on('message', on);
    child.send(msg);
  });
}

async function run({ rooms, members, rate, seconds, workers }) {
  const sockets = rooms * members;
  const svc = await startService({
    env: { VORTELL_SCRYPT_N: '16384', VORTELL_RATE_CHAT_MESSAGE: '1000,1000', VORTELL_RATE_JOIN_ROOM: '1000,1000' },
  });
  const pid = svc.process.pid;
  const children = [];
  try {
    // Member j of every room uses account j: a codename may hold many connections.
    const accounts = await signUpMembers(svc.origin, members);
    const rssIdle = rssMb(pid); // after the sign-ups, whose password hashing takes memory of its own
    const all = [];
    for (let r = 0; r < rooms; r++) {
      const roomId = r.toString(16).padStart(64, '0');
      for (let j = 0; j < members; j++) all.push({ ...accounts[j], roomId });
    }
    const started = Date.now();
    const cpuBeforeConnect = cpuSeconds(pid);
    for (let w = 0; w < workers; w++) {
      const child = fork(__filename, ['--worker'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
      children.push(child);
    }
    await Promise.all(children.map((c, w) => ask(c, { type: 'connect', origin: svc.origin, members: all.filter((_, i) => i % workers === w) }, 'ready')));
    const connectSeconds = (Date.now() - started) / 1000;
    const connectCpuMs = ((cpuSeconds(pid) - cpuBeforeConnect) * 1000) / sockets;
    const rssConnected = rssMb(pid);

    let rssPeak = rssConnected;
    const sampler = setInterval(() => { rssPeak = Math.max(rssPeak, rssMb(pid)); }, 250);
    const t0 = Date.now();
    const cpu0 = cpuSeconds(pid);
    const load0 = os.loadavg()[0];
    for (const c of children) c.send({ type: 'go', rate, seconds });
    await new Promise((r) => setTimeout(r, seconds * 1000));
    // Let the messages in flight arrive: until every delivery is in, or 30 s without completion.
    const drainUntil = Date.now() + 30000;
    while (Date.now() < drainUntil) {
      await new Promise((r) => setTimeout(r, 500));
      const progress = await Promise.all(children.map((c) => ask(c, { type: 'progress' }, 'progress')));
      const got = progress.reduce((a, p) => a + p.received, 0);
      const due = progress.reduce((a, p) => a + p.sent, 0) * members;
      if (got >= due) break;
    }
    const reports = await Promise.all(children.map((c) => ask(c, { type: 'report' }, 'report')));
    const elapsed = (Date.now() - t0) / 1000;
    const serviceCpu = cpuSeconds(pid) - cpu0;
    clearInterval(sampler);

    const hist = {};
    let received = 0; let sent = 0; let rateLimited = 0;
    for (const r of reports) {
      received += r.received; sent += r.sent; rateLimited += r.rateLimited;
      for (const [b, n] of Object.entries(r.hist)) hist[b] = (hist[b] || 0) + n;
    }
    const expected = sent * members;
    const activeSeconds = (Math.max(...reports.map((r) => r.lastReceiveAt)) - t0) / 1000;
    return {
      sockets, rooms, members, rate, seconds, workers,
      connectSeconds: connectSeconds.toFixed(1),
      connectCpuMs: connectCpuMs.toFixed(2),
      sent, expected, received, rateLimited,
      offeredPerSecond: Math.round(expected / seconds),
      deliveredPerSecond: Math.round(received / activeSeconds),
      lost: expected - received,
      p50: percentile(hist, 0.5).toFixed(2),
      p99: percentile(hist, 0.99).toFixed(2),
      serviceCpuPct: ((serviceCpu / elapsed) * 100).toFixed(0),
      cpuUsPerDelivery: received ? ((serviceCpu * 1e6) / received).toFixed(1) : 'n/a',
      loadAvg: `${load0.toFixed(1)} -> ${os.loadavg()[0].toFixed(1)}`,
      rssIdleMb: rssIdle.toFixed(0), rssConnectedMb: rssConnected.toFixed(0), rssPeakMb: rssPeak.toFixed(0),
      elapsed,
    };
  } finally {
    for (const c of children) c.send({ type: 'close' });
    await Promise.all(children.map((c) => new Promise((r) => c.once('exit', r))));
    await svc.stop();
  }
}

function print(r) {
  console.log(`\n${r.sockets} sockets (${r.rooms} rooms x ${r.members} members, ${r.workers} client processes), `
    + `each sending ${r.rate} msg/s for ${r.seconds} s, envelopes ~400 bytes`);
  console.log(`  connect + join all:     ${r.connectSeconds} s (service CPU ${r.connectCpuMs} ms per socket)`);
  console.log(`  messages sent:          ${r.sent}  (deliveries expected ${r.expected}, received ${r.received}, missing ${r.lost}, rate-limited ${r.rateLimited})`);
  console.log(`  deliveries per second:  ${r.deliveredPerSecond}  (offered ${r.offeredPerSecond}; received over the time to the last delivery)`);
  console.log(`  delivery latency:       p50 ${r.p50} ms, p99 ${r.p99} ms`);
  console.log(`  service CPU:            ${r.serviceCpuPct} % of one core, ${r.cpuUsPerDelivery} µs per delivery`);
  console.log(`  machine load average:   ${r.loadAvg} (on ${os.cpus().length} cores)`);
  console.log(`  service RSS:            idle ${r.rssIdleMb} MB, connected ${r.rssConnectedMb} MB, peak under load ${r.rssPeakMb} MB`);
}

async function main() {
  const a = args();
  const scenarios = a.rooms
    ? [{ rooms: a.rooms, members: a.members, rate: a.rate || 0.5, seconds: a.seconds, workers: a.workers || 2 }]
    : [
      { rooms: 100, members: 10, rate: 0.5, seconds: a.seconds, workers: a.workers || 2 },
      { rooms: 1000, members: 10, rate: 0.05, seconds: a.seconds, workers: a.workers || 4 },
    ];
  for (const s of scenarios) print(await run(s));
}

if (process.argv.includes('--worker')) worker();
else main().catch((err) => { console.error(err); process.exit(1); });
