'use strict';
// The carried splash page as the splash window paints it, checked on a screenshot: the dark
// field, the violet-to-cyan brand and logo, the boot card. Timing-free: the page is kept open
// by the page probe until it has painted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const s = require('./support');

s.requireDisplay();

function near(colour, target, tolerance) {
  return colour.every((value, i) => Math.abs(value - target[i]) <= tolerance);
}

test('the splash window paints the page: dark field, violet and cyan mark, text', async () => {
  const probe = spawn(s.env('VORTELL_TEST_PAGE_PROBE'),
    ['--delay', '30000', 'vortell://localhost/desktop/splash.html', 'document.title'], { stdio: 'ignore' });
  try {
    const window = await s.waitFor(() => s.visibleWindows()[0], 20000, 100);
    assert.ok(window, 'the window did not appear');
    // Wait until the entrance sequence has brought up the whole page.
    const shot = await s.waitFor(() => {
      const current = s.screenshot(window);
      return current && s.distinctColours(current) > 400 ? current : null;
    }, 25000, 500);
    assert.ok(shot, 'the page was not painted');

    const all = [];
    for (let y = 0; y < shot.height; y += 3) for (let x = 0; x < shot.width; x += 3) all.push(s.pixel(shot, x, y));
    assert.ok(near(s.pixel(shot, 4, shot.height >> 1), [5, 6, 11], 6), 'the field is not the void colour');
    assert.ok(all.some((c) => c[2] > 180 && c[1] > 150 && c[0] < 90), 'no cyan in the page');
    assert.ok(all.some((c) => c[2] > 180 && c[0] > 90 && c[1] < 90), 'no violet in the page');
    assert.ok(all.some((c) => c[0] > 180 && c[1] > 180 && c[2] > 180), 'no light text or core');
  } finally {
    probe.kill('SIGTERM');
  }
});
