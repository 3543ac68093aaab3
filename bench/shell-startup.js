#!/usr/bin/env node
'use strict';
// Desktop program figures (prints them; not a test). Run under a display:
//   scripts/with-display.sh node bench/shell-startup.js [runs]
// Uses the window-test build (build/shell/tests/vortell-chat-windowtest), whose main window opens
// the chat service on 127.0.0.1:28787; this script starts the real service there.
// - program size
// - cold start to splash painted: launch -> splash window mapped, and -> first screenshot showing
//   the page (screenshots are polled, so the figure is rounded up by one screenshot's duration)
// - resident memory of the program and all its WebKit helper processes once main shows
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const s = require('../shell/tests/window/support');

const root = path.resolve(__dirname, '..');
const build = path.join(root, 'build', 'shell');
const program = path.join(build, 'tests', 'vortell-chat-windowtest');
const PORT = 28787;
process.env.VORTELL_TEST_CLOSE_WINDOW = path.join(build, 'tests', 'close-window');

function dropCaches() {
  try {
    fs.writeFileSync('/proc/sys/vm/drop_caches', '3');
    return true;
  } catch {
    return false;
  }
}

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* process ended */ }
  }
  const all = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    all.push(next);
    queue.push(...(children.get(next) || []));
  }
  return all;
}

function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const pid of pids) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      rss += Number(status.match(/VmRSS:\s+(\d+)/)?.[1] || 0);
      names.push(status.match(/Name:\s+(\S+)/)[1]);
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] || 0);
    } catch { /* process ended */ }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, names };
}

async function startService() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-bench-'));
  const child = spawn(process.execPath, [path.join(root, 'server', 'src', 'main.js')], {
    env: { ...process.env, VORTELL_PORT: String(PORT), VORTELL_DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => { if (String(chunk).includes('listening on')) resolve(); });
    child.on('exit', () => reject(new Error('the chat service did not start')));
  });
  return async () => {
    child.kill('SIGTERM');
    await new Promise((resolve) => child.on('exit', resolve));
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
}

async function oneRun() {
  const cold = dropCaches();
  const run = s.startProgram(program);
  try {
    const splash = await s.waitFor(() => s.visibleWindows()[0], 20000, 10);
    const mappedMs = run.elapsed();
    let paintedMs = null;
    while (run.elapsed() < 7000) {
      const shot = s.screenshot(splash);
      if (shot && s.distinctColours(shot) > 40) {
        paintedMs = run.elapsed();
        break;
      }
    }
    const main = await s.waitFor(() => s.visibleWindows().find((id) => id !== splash), 15000, 20);
    await s.sleep(3000); // let the chat page settle
    const memory = memoryOf(descendants(run.pid));
    return { cold, mappedMs, paintedMs, main: Boolean(main), memory };
  } finally {
    await run.stop();
  }
}

(async () => {
  s.requireDisplay();
  const runs = Number(process.argv[2] || 3);
  console.log(`program: ${(fs.statSync(path.join(build, 'vortell-chat')).size / 1048576).toFixed(1)} MiB ` +
    `(embedded web folder store ${(fs.statSync(path.join(build, 'public-store.bin')).size / 1048576).toFixed(1)} MiB)`);
  const stopService = await startService();
  try {
    for (let i = 0; i < runs; i++) {
      const r = await oneRun();
      console.log(`run ${i + 1}${r.cold ? ' (page cache dropped)' : ''}: splash mapped ${r.mappedMs} ms, ` +
        `painted ${r.paintedMs ?? 'not within 7 s'} ms; once main shows: RSS ${r.memory.rssMiB.toFixed(0)} MiB, ` +
        `PSS ${r.memory.pssMiB.toFixed(0)} MiB over ${r.memory.names.length} processes (${r.memory.names.join(', ')})`);
    }
  } finally {
    await stopService();
  }
  console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (2 cores, shared)`);
})();
