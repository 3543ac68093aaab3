'use strict';
// Helpers for the window tests: they start the real program under the test display and look at
// it from outside, the way a user's desktop would see it (X window list, focus, screenshots).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const TITLE = 'Vortell Chat';
const MAIN_PAGE_COLOUR = [42, 127, 63]; // #2a7f3f, the background of the local main page

function requireDisplay() {
  if (!process.env.DISPLAY) {
    console.log('skipped: no display (run through scripts/with-display.sh)');
    process.exit(77);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function x(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// Mapped (viewable) top-level windows titled exactly "Vortell Chat", as sorted ids.
function visibleWindows() {
  return x('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`])
    .split('\n').filter(Boolean).map(Number).sort((a, b) => a - b);
}

function focusedWindow() {
  return Number(x('xdotool', ['getwindowfocus'])) || 0;
}

function windowExists(id) {
  return x('xwininfo', ['-id', String(id)]) !== '';
}

// What a window manager sends when the user clicks a window's close button.
// Geometry, size hints and icon of a window as the X server holds them.
function windowFacts(id) {
  const geometry = x('xdotool', ['getwindowgeometry', String(id)]);
  const [screenWidth, screenHeight] = x('xdotool', ['getdisplaygeometry']).split(' ').map(Number);
  const position = geometry.match(/Position: (-?\d+),(-?\d+)/);
  const size = geometry.match(/Geometry: (\d+)x(\d+)/);
  const hints = x('xprop', ['-id', String(id), 'WM_NORMAL_HINTS']);
  const minimum = hints.match(/minimum size: (\d+) by (\d+)/);
  const icon = x('xprop', ['-id', String(id), '_NET_WM_ICON']).match(/Icon \((\d+) x (\d+)\)/);
  return {
    screen: [screenWidth, screenHeight],
    position: position ? [Number(position[1]), Number(position[2])] : null,
    size: size ? [Number(size[1]), Number(size[2])] : null,
    minimum: minimum ? [Number(minimum[1]), Number(minimum[2])] : null,
    icon: icon ? [Number(icon[1]), Number(icon[2])] : null,
  };
}

function closeWindow(id) {
  x(env('VORTELL_TEST_CLOSE_WINDOW'), [String(id)]);
}

// RGB values of a window's screenshot (import writes raw 8-bit RGB to stdout).
function screenshot(id) {
  try {
    const geometry = x('xdotool', ['getwindowgeometry', String(id)]).match(/Geometry: (\d+)x(\d+)/);
    if (!geometry) return null;
    const raw = execFileSync('import', ['-silent', '-window', String(id), '-depth', '8', 'rgb:-'],
      { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 * 1024 * 1024 });
    return { width: Number(geometry[1]), height: Number(geometry[2]), raw };
  } catch {
    return null;
  }
}

function pixel(shot, px, py) {
  const i = (py * shot.width + px) * 3;
  return [shot.raw[i], shot.raw[i + 1], shot.raw[i + 2]];
}

// Number of distinct colours on a coarse grid: a painted splash has many, an empty view one.
function distinctColours(shot) {
  const seen = new Set();
  for (let py = 0; py < shot.height; py += 7) {
    for (let px = 0; px < shot.width; px += 7) seen.add(pixel(shot, px, py).join(','));
  }
  return seen.size;
}

// A tiny HTTP server standing in for the service origin: its root page is one flat colour.
async function startPageServer(port) {
  const requests = [];
  const page = '<!DOCTYPE html><html><head><title>local service</title><style>html,body{margin:0;height:100%;' +
    `background:rgb(${MAIN_PAGE_COLOUR.join(',')})}</style></head><body></body></html>`;
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(req.url === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
    res.end(req.url === '/' ? page : 'not found');
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`cannot listen on 127.0.0.1:${port}: ${error.message}`)));
    server.listen(port, '127.0.0.1', resolve);
  });
  return { requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Starts the program with private data folders (harness settings; the program reads none).
function startProgram(program) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-window-'));
  const env = { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config') };
  const startedAt = Date.now();
  const child = spawn(program, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let running = true;
  exited.then(() => { running = false; });
  return {
    pid: child.pid,
    startedAt,
    elapsed: () => Date.now() - startedAt,
    isRunning: () => running,
    exited,
    stderr: () => stderr,
    async stop() {
      if (running) child.kill('SIGTERM');
      await exited;
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// Samples the window state every `interval` ms until `until(state)` holds or `timeoutMs` passes.
async function watch(program, { until, timeoutMs, interval = 40, onSample = () => {} }) {
  const samples = [];
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const sample = { t: program.elapsed(), visible: visibleWindows() };
    samples.push(sample);
    onSample(sample);
    if (until(sample, samples)) break;
    await sleep(interval);
  }
  return samples;
}

async function waitFor(check, timeoutMs, interval = 200) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() > deadline) return value;
    await sleep(interval);
  }
}

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the window tests run through CTest)`);
  return value;
}

module.exports = {
  MAIN_PAGE_COLOUR, requireDisplay, sleep, visibleWindows, focusedWindow, windowExists, windowFacts, closeWindow,
  screenshot, pixel, distinctColours, startPageServer, startProgram, watch, waitFor, env,
};
