'use strict';
// Runs at most `concurrency` async jobs at once, with at most `queueLimit` waiting.

class BusyError extends Error {
  constructor() { super('too many jobs waiting'); this.code = 'busy'; }
}

function createLimiter(concurrency, queueLimit) {
  let running = 0;
  const waiting = [];

  function next() {
    if (running >= concurrency || waiting.length === 0) return;
    const { job, resolve, reject } = waiting.shift();
    running += 1;
    Promise.resolve().then(job).then(resolve, reject).finally(() => { running -= 1; next(); });
  }

  return function run(job) {
    if (running >= concurrency && waiting.length >= queueLimit) return Promise.reject(new BusyError());
    return new Promise((resolve, reject) => { waiting.push({ job, resolve, reject }); next(); });
  };
}

module.exports = { createLimiter, BusyError };
