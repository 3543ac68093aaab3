'use strict';
// Starts the real chat service for a test: its own process, a free port, a fresh data folder.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MAIN = path.resolve(__dirname, '..', '..', 'src', 'main.js');
const LISTENING = /Vortell Chat service listening on (http:\/\/\S+?)\/?\s*$/m;
const START_TIMEOUT_MS = 15000;

/**
 * startService({ env }) -> { origin, port, dataDir, stop() }
 * VORTELL_DATA_DIR in env reuses that folder (the caller owns it: stop() leaves it, so a test can
 * start the service again on the same store); otherwise a temporary folder is made and removed.
 */
function startService({ env = {} } = {}) {
  const ownsDataDir = !env.VORTELL_DATA_DIR;
  const dataDir = env.VORTELL_DATA_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-test-'));
  const child = spawn(process.execPath, [MAIN], {
    env: {
      ...process.env,
      VORTELL_HOST: '127.0.0.1',
      VORTELL_PORT: '0',
      VORTELL_SCRYPT_N: '16384',
      ...env,
      VORTELL_DATA_DIR: dataDir,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; if (process.env.VORTELL_TEST_VERBOSE) process.stderr.write(chunk); });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const removeData = () => { if (ownsDataDir) fs.rmSync(dataDir, { recursive: true, force: true }); };

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    removeData();
  }

  return new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => { stop(); reject(new Error(`service did not start in time\n${stderr}`)); }, START_TIMEOUT_MS);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = LISTENING.exec(stdout);
      if (!m) return;
      clearTimeout(timer);
      const origin = m[1].replace(/\/$/, '');
      resolve({ origin, port: Number(new URL(origin).port), dataDir, stop, process: child, stderr: () => stderr });
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      removeData();
      reject(new Error(`service exited (${code ?? signal}) before listening\n${stderr}`));
    });
  });
}

module.exports = { startService };
