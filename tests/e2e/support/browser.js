'use strict';
// Launches Debian's Chromium through playwright-core, headless, with the flags every browser
// test uses (no sandbox as root, no GPU, no background traffic).
const { chromium } = require('playwright-core');

const CHROMIUM_PATH = process.env.VORTELL_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function launchBrowser(options = {}) {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    ...options,
  });
}

module.exports = { launchBrowser, CHROMIUM_PATH, CHROMIUM_ARGS };
