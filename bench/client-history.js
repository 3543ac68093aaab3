#!/usr/bin/env node
'use strict';
// Benchmark (prints figures; not a test): in the real browser against the real relay,
//  - opening a room whose history holds 500 messages from 5 senders (decrypt + draw),
//  - drawing the same history again after a dropped connection (envelopes already opened),
//  - one send step (encryptText: ratchet step + AES-GCM seal), and one chat round trip.
// Usage: node bench/client-history.js [--messages 500] [--senders 5] [--runs 3]
const { webcrypto } = require('node:crypto');
const { startChatWorld, joinThroughLoginCard, connectPeer } = require('../tests/e2e/support/chat');
const { roomFromSecret, SenderChain } = require('../tests/e2e/support/reference-ratchet');

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const MESSAGES = option('messages', 500);
const SENDERS = option('senders', 5);
const RUNS = option('runs', 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(1) + ' ms';

async function fillRoom(world, room) {
  const peers = [];
  for (let s = 0; s < SENDERS; s++) {
    const codename = 'sender' + s;
    peers.push({ peer: await connectPeer(world.service.origin, codename, room.roomId), chain: new SenderChain(room.base, codename) });
  }
  for (let i = 0; i < MESSAGES; i++) {
    const { peer, chain } = peers[i % SENDERS];
    const n = Math.floor(i / SENDERS);
    peer.send(await chain.seal(n, `message ${i} — a realistic chat line of some sixty characters`));
  }
  // every message is stored once a member has received all of them
  const watcher = peers[0].peer;
  const started = Date.now();
  while (watcher.received.length < MESSAGES) {
    if (Date.now() - started > 60000) throw new Error('the relay did not deliver every message');
    await new Promise((r) => setTimeout(r, 50));
  }
  return peers;
}

// Time from the relay's chat_history to the last bubble on screen.
async function timeHistory(page, action) {
  await page.evaluate((count) => {
    window.benchDone = new Promise((resolve) => {
      let started = null;
      VT.socket.once('chat_history', () => { started = performance.now(); });
      const observer = new MutationObserver(() => {
        if (started !== null && VT.messagesContainer.querySelectorAll('.bubble').length === count) {
          observer.disconnect();
          resolve(performance.now() - started);
        }
      });
      observer.observe(VT.messagesContainer, { childList: true });
    });
  }, MESSAGES);
  await action();
  return page.evaluate(() => window.benchDone);
}

async function main() {
  const world = await startChatWorld({ env: { VORTELL_RATE_CHAT_MESSAGE: '100000,100000', VORTELL_RATE_JOIN_ROOM: '1000,1000' } });
  try {
    const secret = Buffer.from(webcrypto.getRandomValues(new Uint8Array(32))).toString('base64url');
    const room = await roomFromSecret(secret);
    const peers = await fillRoom(world, room);
    const firstOpen = [];
    const redraw = [];
    for (let run = 0; run < RUNS; run++) {
      const { page, context } = await world.newMember(world.service.origin + '/#' + secret);
      firstOpen.push(await timeHistory(page, () => joinThroughLoginCard(page, 'reader' + run)));
      await page.waitForTimeout(500); // let the page settle after the first draw
      redraw.push(await timeHistory(page, () => page.evaluate(() => VT.socket.io.engine.close())));
      await context.close();
    }

    const { page } = await world.newMember(world.service.origin + '/#' + secret);
    await timeHistory(page, () => joinThroughLoginCard(page, 'writer')); // history drawn before timing sends
    const send = await page.evaluate(async () => {
      // performance.now() is coarse (0.1 ms) here, so the mean comes from one timed batch
      const CALLS = 1000;
      const t0 = performance.now();
      for (let i = 0; i < CALLS; i++) await VT.encryptText('a typical chat line of about sixty characters, give or take');
      return { mean: (performance.now() - t0) / CALLS, calls: CALLS };
    });
    const roundTrip = await page.evaluate(async () => {
      const times = [];
      for (let i = 0; i < 30; i++) {
        const text = 'round trip ' + i;
        const t0 = performance.now();
        const seen = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if ([...VT.messagesContainer.querySelectorAll('.bubble .text')].some((e) => e.textContent === text)) {
              observer.disconnect();
              resolve();
            }
          });
          observer.observe(VT.messagesContainer, { childList: true });
        });
        document.getElementById('msg-input').value = text;
        document.getElementById('chat-form').requestSubmit();
        await seen;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return times[15];
    });

    console.log(`History of ${MESSAGES} messages from ${SENDERS} senders, ${RUNS} runs (Chromium, headless):`);
    console.log(`  first open (decrypt + draw):          median ${fmt(median(firstOpen))}, best ${fmt(Math.min(...firstOpen))}  [${firstOpen.map(fmt).join(', ')}]`);
    console.log(`    per message:                        ${fmt(median(firstOpen) / MESSAGES)}`);
    console.log(`  redraw after reconnect (memo):        median ${fmt(median(redraw))}, best ${fmt(Math.min(...redraw))}  [${redraw.map(fmt).join(', ')}]`);
    console.log(`One send step (encryptText: chain step + seal), ${send.calls} calls in a row: mean ${send.mean.toFixed(3)} ms`);
    console.log(`Chat round trip (submit -> own bubble via relay echo), 30 runs: median ${fmt(roundTrip)}`);
    for (const { peer } of peers) peer.close();
  } finally {
    await world.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
