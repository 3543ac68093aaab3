'use strict';
// Closing the splash during the splash delay does not end the program: the hidden main window
// still counts, and it is shown and focused when the delay expires.
const test = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

s.requireDisplay();

test('the splash closed at 3 s leaves the program running and main still appears', async () => {
  const server = await s.startPageServer(Number(s.env('VORTELL_TEST_PORT')));
  const program = s.startProgram(s.env('VORTELL_TEST_PROGRAM'));
  try {
    const first = await s.waitFor(() => s.visibleWindows()[0], 5000, 50);
    assert.ok(first, 'the splash window never appeared');
    await s.sleep(Math.max(0, 3000 - program.elapsed()));
    s.closeWindow(first);

    const gone = await s.waitFor(() => !s.windowExists(first), 2000, 50);
    assert.ok(gone, 'the splash did not close');
    await s.sleep(500);
    assert.ok(program.isRunning(), `the program ended with the splash; stderr: ${program.stderr()}`);
    assert.deepEqual(s.visibleWindows(), [], 'a window is visible before the delay');

    const main = await s.waitFor(() => s.visibleWindows()[0], 9000, 50);
    assert.ok(main, 'the main window was not shown after the delay');
    assert.ok(program.elapsed() >= 7000, `main shown at ${program.elapsed()} ms`);
    assert.ok(await s.waitFor(() => s.focusedWindow() === main, 3000), 'main did not take the focus');

    // The late close request for the splash fails quietly: the program keeps running.
    await s.sleep(1000);
    assert.ok(program.isRunning(), `the program ended after the hand-over; stderr: ${program.stderr()}`);
    assert.deepEqual(s.visibleWindows(), [main]);
  } finally {
    await program.stop();
    await server.close();
  }
});
