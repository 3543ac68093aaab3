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
    // The entrance sequence brings the page up over about two seconds: look until every part
    // is there, then report what was missing from the last screenshot.
    let missing = ['a screenshot'];
    await s.waitFor(() => {
      const shot = s.screenshot(window);
      if (!shot) return false;
      const all = [];
      for (let y = 0; y < shot.height; y += 3) for (let x = 0; x < shot.width; x += 3) all.push(s.pixel(shot, x, y));
      const checks = {
        'the void field at the edge': near(s.pixel(shot, 4, shot.height >> 1), [5, 6, 11], 6),
        'a painted page': s.distinctColours(shot) > 400,
        'cyan': all.some((c) => c[2] > 180 && c[1] > 150 && c[0] < 90),
        'violet': all.some((c) => c[2] > 180 && c[0] > 90 && c[1] < 90),
        'light text or core': all.some((c) => c[0] > 180 && c[1] > 180 && c[2] > 180),
      };
      missing = Object.keys(checks).filter((name) => !checks[name]);
      return missing.length === 0;
    }, 25000, 500);
    assert.deepEqual(missing, [], `missing from the painted splash: ${missing.join(', ')}`);
  } finally {
    probe.kill('SIGTERM');
  }
});
