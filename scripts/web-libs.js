#!/usr/bin/env node
'use strict';
// Copies the browser libraries the chat page loads from their pinned npm packages into
// public/js/lib/ (not committed). buffer has no browser build of its own, so it is bundled
// into an IIFE that defines window.Buffer, which the Solana library needs.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const libDir = path.join(root, 'public', 'js', 'lib');
const mod = (p) => path.join(root, 'node_modules', p);

const copies = [
  ['ethers/dist/ethers.umd.min.js', 'ethers.umd.min.js'],
  ['@solana/web3.js/lib/index.iife.min.js', 'solana-web3.iife.min.js'],
  ['qrcodejs/qrcode.min.js', 'qrcode.min.js'],
];

function upToDate(src, dest) {
  try {
    return fs.statSync(dest).mtimeMs >= fs.statSync(src).mtimeMs;
  } catch {
    return false;
  }
}

fs.mkdirSync(libDir, { recursive: true });
for (const [from, to] of copies) {
  const src = mod(from);
  const dest = path.join(libDir, to);
  if (!upToDate(src, dest)) fs.copyFileSync(src, dest);
}

const bufferOut = path.join(libDir, 'buffer-polyfill.iife.min.js');
if (!upToDate(mod('buffer/index.js'), bufferOut)) {
  require('esbuild').buildSync({
    stdin: { contents: "window.Buffer = require('buffer').Buffer;", resolveDir: root },
    bundle: true,
    minify: true,
    format: 'iife',
    outfile: bufferOut,
    logLevel: 'warning',
  });
}
console.log('web libraries ready in public/js/lib');
