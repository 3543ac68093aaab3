'use strict';
// Rooms (their purge time) and the messages stored in them until they are popped or expire.
//
// New messages are written behind: add() gives the message its id at once and queues the row; the
// queue is written in one transaction at the end of the current turn of the event loop, so a burst
// of messages costs one commit instead of one each. Every read flushes the queue first, so readers
// always see every message that was added.

function createMessageStore(db, { purgeMinuteMs }) {
  const q = {
    room: db.prepare('SELECT room_id, purge_minutes FROM rooms WHERE room_id = ?'),
    insertRoom: db.prepare('INSERT INTO rooms (room_id, purge_minutes, created_at) VALUES (?, ?, ?)'),
    setPurge: db.prepare('UPDATE rooms SET purge_minutes = ? WHERE room_id = ?'),
    reExpire: db.prepare('UPDATE messages SET expires_at = created_at + ? WHERE room_id = ?'),
    countInRoom: db.prepare('SELECT COUNT(*) AS n FROM messages WHERE room_id = ?'),
    insert: db.prepare(`INSERT INTO messages (id, room_id, sender, kind, text, meta, bytes, created_at, expires_at)
                        VALUES (@id, @roomId, @sender, @kind, @text, @meta, @bytes, @now, @expiresAt)`),
    lastId: db.prepare(`SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0),
                                   COALESCE((SELECT MAX(id) FROM messages), 0)) AS id`),
    newestSizes: db.prepare('SELECT id, bytes FROM messages WHERE room_id = ? ORDER BY id DESC LIMIT ?'),
    historyFrom: db.prepare(`SELECT id, sender, kind, text, meta, created_at FROM messages
                             WHERE room_id = ? AND id >= ? ORDER BY id ASC`),
    byId: db.prepare('SELECT id, room_id, sender, bytes FROM messages WHERE id = ?'),
    delete: db.prepare('DELETE FROM messages WHERE id = ?'),
    expired: db.prepare('SELECT id, room_id, bytes FROM messages WHERE expires_at <= ? ORDER BY id LIMIT ?'),
  };

  const purgeMs = (minutes) => minutes * purgeMinuteMs;

  let lastId = q.lastId.get().id;
  let queue = [];
  let scheduled = false;
  const insertAll = db.transaction((rows) => { for (const row of rows) q.insert.run(row); });

  function flush() {
    if (queue.length === 0) return;
    const rows = queue;
    queue = [];
    try {
      insertAll(rows);
    } catch (err) {
      process.stderr.write(`message store: ${rows.length} message(s) could not be stored: ${err.message}\n`);
    }
  }

  function flushSoon() {
    if (scheduled) return;
    scheduled = true;
    setImmediate(() => { scheduled = false; flush(); });
  }

  const deleteExpiredBatch = db.transaction((now, limit) => {
    const rows = q.expired.all(now, limit);
    for (const row of rows) q.delete.run(row.id);
    return rows;
  });

  return {
    flush,
    getRoom(roomId) {
      const row = q.room.get(roomId);
      return row ? { roomId: row.room_id, purgeMinutes: row.purge_minutes } : null;
    },
    createRoom(roomId, purgeMinutes) {
      q.insertRoom.run(roomId, purgeMinutes, Date.now());
      return { roomId, purgeMinutes };
    },
    /** Changes a room's purge time; stored messages expire by the new time from then on. */
    setPurgeMinutes: db.transaction((roomId, purgeMinutes) => {
      flush();
      q.setPurge.run(purgeMinutes, roomId);
      q.reExpire.run(purgeMs(purgeMinutes), roomId);
    }),
    messageCount(roomId) {
      flush();
      return q.countInRoom.get(roomId).n;
    },
    /** Stores a message (written behind, see above) and returns its record as members receive it. */
    add({ roomId, purgeMinutes, sender, kind = null, text, meta = null, bytes }) {
      const now = Date.now();
      lastId += 1;
      queue.push({ id: lastId, roomId, sender, kind, text, meta, bytes, now, expiresAt: now + purgeMs(purgeMinutes) });
      flushSoon();
      return toRecord({ id: lastId, sender, kind, text, meta, created_at: now });
    },
    /** The newest messages, oldest first: at most `limit` of them and about `maxBytes` in all
     *  (a few large photos must not make one join's answer huge). The newest one always comes. */
    history(roomId, limit, maxBytes = Infinity) {
      flush();
      let firstId = null;
      let total = 0;
      for (const row of q.newestSizes.iterate(roomId, limit)) {
        total += row.bytes;
        if (firstId !== null && total > maxBytes) break;
        firstId = row.id;
      }
      return firstId === null ? [] : q.historyFrom.all(roomId, firstId).map(toRecord);
    },
    find(id) {
      flush();
      const row = q.byId.get(id);
      return row ? { id: row.id, roomId: row.room_id, sender: row.sender, bytes: row.bytes } : null;
    },
    remove(id) {
      flush();
      return q.delete.run(id).changes === 1;
    },
    /** Deletes up to `limit` expired messages; returns { id, roomId, bytes } of each. */
    deleteExpired(now, limit) {
      flush();
      return deleteExpiredBatch(now, limit).map((r) => ({ id: r.id, roomId: r.room_id, bytes: r.bytes }));
    },
  };
}

function toRecord(row) {
  const record = { id: row.id, sender: row.sender, text: row.text };
  if (row.kind) record.kind = row.kind;
  if (row.meta !== null && row.meta !== undefined) record.meta = row.meta;
  record.timestamp = new Date(row.created_at).toISOString();
  return record;
}

module.exports = { createMessageStore };
