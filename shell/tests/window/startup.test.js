'use strict';
// Start-up as a user sees it: only the splash at first, the main window shown and focused after
// the splash delay, the splash gone a moment later; closing the last window ends the program.
const test = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

s.requireDisplay();

test('splash first, main revealed and focused after 7 s, splash closed 150 ms later', async () => {
  const server = await s.startPageServer(Number(s.env('VORTELL_TEST_PORT')));
  const program = s.startProgram(s.env('VORTELL_TEST_PROGRAM'));
  try {
    let splash = 0;
    let splashSeenAt = 0;
    const samples = await s.watch(program, {
      timeoutMs: 20000,
      interval: 15,
      onSample(sample) {
        if (!splash && sample.visible.length === 1) [splash, splashSeenAt] = [sample.visible[0], sample.t];
      },
      until: (sample) => splash && sample.visible.length >= 1 && !sample.visible.includes(splash),
    });

    assert.ok(splash, 'the splash window never appeared');
    const before = samples.filter((sample) => sample.t < 6900);
    for (const sample of before) {
      assert.ok(sample.visible.length <= 1, `two windows visible at ${sample.t} ms`);
      if (sample.visible.length) assert.deepEqual(sample.visible, [splash], `another window at ${sample.t} ms`);
    }

    const revealed = samples.find((sample) => sample.visible.some((id) => id !== splash));
    assert.ok(revealed, 'the main window was never shown');
    const main = revealed.visible.find((id) => id !== splash);
    // The delay runs from the start-up hook, which runs right after the splash is shown; on a
    // busy machine the X server may map the splash a little later than that, and sampling
    // notices each change up to one interval late.
    const delay = revealed.t - splashSeenAt;
    assert.ok(revealed.t >= 7000, `main shown too early, at ${revealed.t} ms after launch`);
    assert.ok(delay >= 6000 && delay < 9000, `main shown ${delay} ms after the splash appeared`);

    const splashGone = samples[samples.length - 1];
    assert.ok(!splashGone.visible.includes(splash), 'the splash window was never closed');
    // Sampling brackets each change between two samples, so the gap between showing main and
    // closing the splash is known only within bounds; on a busy machine a sample can take longer
    // than the 150 ms itself. The bounds must admit 150 ms: the splash neither went with main nor
    // lingered.
    const lastWithSplash = samples.filter((sample) => sample.visible.includes(splash)).pop();
    const beforeReveal = samples[samples.indexOf(revealed) - 1];
    const shortestGap = lastWithSplash.t - revealed.t;
    const longestGap = splashGone.t - beforeReveal.t;
    assert.ok(longestGap >= 140, `splash closed at most ${longestGap} ms after main was shown`);
    assert.ok(shortestGap < 2000, `splash closed at least ${shortestGap} ms after main was shown`);
    assert.equal(s.windowExists(splash), false, 'the splash window still exists');

    // The window table: 1200 x 800 inside, at least 720 x 540, centred, the 32 x 32 icon.
    const facts = s.windowFacts(main);
    assert.deepEqual(facts.size, [1200, 800]);
    assert.deepEqual(facts.minimum, [720, 540]);
    assert.deepEqual(facts.position, [(facts.screen[0] - 1200) >> 1, (facts.screen[1] - 800) >> 1]);
    assert.deepEqual(facts.icon, [32, 32]);

    const focused = await s.waitFor(() => s.focusedWindow() === main, 3000);
    assert.ok(focused, 'the main window did not take the focus');

    // The main window shows the service origin's page.
    const mainPainted = await s.waitFor(() => {
      const shot = s.screenshot(main);
      return shot && s.pixel(shot, shot.width >> 1, shot.height >> 1).join() === s.MAIN_PAGE_COLOUR.join();
    }, 8000, 500);
    assert.ok(mainPainted, 'the main window does not show the service page');
    assert.ok(server.requests.includes('/'), 'the service root page was never requested');

    // Closing the last window ends the program normally.
    assert.ok(program.isRunning());
    s.closeWindow(main);
    const exit = await Promise.race([program.exited, s.sleep(8000).then(() => null)]);
    assert.ok(exit, 'the program kept running after its last window closed');
    assert.equal(exit.code, 0, `exit ${JSON.stringify(exit)}; stderr: ${program.stderr()}`);
  } finally {
    await program.stop();
    await server.close();
  }
});
