'use strict';
// Pages of the local scheme in a real web view: the content policy sent with each page is
// enforced, the splash renders under it without the network, and the bridge refuses commands
// the grant table does not allow.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const s = require('./support');

s.requireDisplay();

function probe(args) {
  return execFileSync(s.env('VORTELL_TEST_PAGE_PROBE'), args, { encoding: 'utf8', timeout: 60000 }).trim();
}

test('inline code not allowed by the policy does not run; hashed scripts and nonce styles do', () => {
  const result = JSON.parse(probe(['--store', s.env('VORTELL_TEST_FIXTURE_STORE'), '--delay', '300',
    'vortell://localhost/csp.html',
    `JSON.stringify({ hashed: window.ranHashed === true, handler: window.ranHandler === true,
      evalRan: window.ranEval === true, evalBlocked: window.evalBlocked === true,
      injected: window.ranInjected === true,
      bodyColour: getComputedStyle(document.body).color,
      attributeColour: getComputedStyle(document.getElementById('attr')).color })`]));
  assert.deepEqual(result, {
    hashed: true, handler: false, evalRan: false, evalBlocked: true, injected: false,
    bodyColour: 'rgb(1, 2, 3)', attributeColour: 'rgb(1, 2, 3)',
  });
});

test('the carried splash page renders under its policy with nothing fetched from the network', () => {
  const result = JSON.parse(probe(['--delay', '2500', 'vortell://localhost/desktop/splash.html',
    `JSON.stringify({ title: document.title,
      background: getComputedStyle(document.body).backgroundColor,
      brandWeight: getComputedStyle(document.querySelector('.brand')).fontWeight,
      pillVisible: getComputedStyle(document.querySelector('.pill')).opacity,
      lines: document.querySelectorAll('.boot .line').length,
      scripts: document.scripts.length,
      fetched: performance.getEntriesByType('resource').map((e) => e.name),
      hiddenFromAssistiveTech: ['.corner', '.stage', '.boot', '.field'].every((sel) =>
        [...document.querySelectorAll(sel)].every((el) => el.getAttribute('aria-hidden') === 'true')) })`]));
  assert.deepEqual(result, {
    title: 'Vortell Chat — initializing', background: 'rgb(5, 6, 11)', brandWeight: '900', pillVisible: '1',
    lines: 6, scripts: 0, fetched: [], hiddenFromAssistiveTech: true,
  });
});

test('the splash keeps its full layout at the window limits and narrows only below them', () => {
  const layout = `JSON.stringify({ padding: getComputedStyle(document.body).paddingLeft,
    gap: getComputedStyle(document.body).rowGap, stage: getComputedStyle(document.querySelector('.stage')).width,
    pill: getComputedStyle(document.querySelector('.pill')).fontSize })`;
  const cases = [
    { size: '1200x800', padding: '24px', gap: '22px', stage: '220px', pill: '10px' },
    { size: '720x620', padding: '24px', gap: '22px', stage: '220px', pill: '10px' },
    { size: '720x619', padding: '24px', gap: '12px', stage: '150px', pill: '10px' },
    { size: '720x540', padding: '24px', gap: '12px', stage: '150px', pill: '10px' },
  ];
  for (const { size, ...expected } of cases) {
    const result = JSON.parse(probe(['--size', size, 'vortell://localhost/desktop/splash.html', layout]));
    assert.deepEqual({ size, ...result }, { size, ...expected });
  }
});

test('the bridge refuses commands the grant table does not allow', () => {
  const result = probe(['vortell://localhost/desktop/splash.html',
    `Promise.all([['notification', 'notify'], ['updater', 'check']].map(([service, command]) =>
       window.__VORTELL__.invoke(service, command, {}).then(() => 'resolved', (error) => String(error))))
       .then((answers) => answers.join(' | '))`]);
  assert.equal(result, 'Command notify not allowed by ACL | Command check not allowed by ACL');
});
