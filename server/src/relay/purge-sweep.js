'use strict';
// Deletes expired messages and tells each room which ones went, in auto_purge.

const BATCH = 5000;

function createPurgeSweep({ messages, metrics, emitToRoom, intervalMs }) {
  function sweep() {
    const now = Date.now();
    const byRoom = new Map();
    for (;;) {
      const gone = messages.deleteExpired(now, BATCH);
      for (const m of gone) {
        if (!byRoom.has(m.roomId)) byRoom.set(m.roomId, []);
        byRoom.get(m.roomId).push(m.id);
        metrics.bump('messages_purged_total');
        metrics.bump('bytes_purged_total', m.bytes);
      }
      if (gone.length < BATCH) break;
    }
    for (const [roomId, ids] of byRoom) {
      emitToRoom(roomId, 'auto_purge', { messageIds: ids });
      // A room whose last stored message ran out has expired.
      if (messages.messageCount(roomId) === 0) metrics.bump('rooms_expired_total');
    }
  }

  function safeSweep() {
    try { sweep(); } catch (err) { process.stderr.write(`purge sweep failed: ${err.message}\n`); }
  }

  const timer = setInterval(safeSweep, intervalMs);
  timer.unref();
  return { sweep: safeSweep, stop() { clearInterval(timer); } };
}

module.exports = { createPurgeSweep };
