'use strict';
// Rooms (their purge time) and the messages stored in them until they are popped or expire.

function createMessageStore(db, { purgeMinuteMs }) {
  const q = {
    room: db.prepare('SELECT room_id, purge_minutes FROM rooms WHERE room_id = ?'),
    insertRoom: db.prepare('INSERT INTO rooms (room_id, purge_minutes, created_at) VALUES (?, ?, ?)'),
    setPurge: db.prepare('UPDATE rooms SET purge_minutes = ? WHERE room_id = ?'),
    reExpire: db.prepare('UPDATE messages SET expires_at = created_at + ? WHERE room_id = ?'),
    countInRoom: db.prepare('SELECT COUNT(*) AS n FROM messages WHERE room_id = ?'),
    insert: db.prepare(`INSERT INTO messages (room_id, sender, kind, text, meta, bytes, created_at, expires_at)
                        VALUES (@roomId, @sender, @kind, @text, @meta, @bytes, @now, @expiresAt)`),
    newestSizes: db.prepare('SELECT id, bytes FROM messages WHERE room_id = ? ORDER BY id DESC LIMIT ?'),
    historyFrom: db.prepare(`SELECT id, sender, kind, text, meta, created_at FROM messages
                             WHERE room_id = ? AND id >= ? ORDER BY id ASC`),
    byId: db.prepare('SELECT id, room_id, sender, bytes FROM messages WHERE id = ?'),
    delete: db.prepare('DELETE FROM messages WHERE id = ?'),
    expired: db.prepare('SELECT id, room_id, bytes FROM messages WHERE expires_at <= ? ORDER BY id LIMIT ?'),
  };

  const purgeMs = (minutes) => minutes * purgeMinuteMs;

  const deleteExpiredBatch = db.transaction((now, limit) => {
    const rows = q.expired.all(now, limit);
    for (const row of rows) q.delete.run(row.id);
    return rows;
  });

  return {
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
      q.setPurge.run(purgeMinutes, roomId);
      q.reExpire.run(purgeMs(purgeMinutes), roomId);
    }),
    messageCount(roomId) {
      return q.countInRoom.get(roomId).n;
    },
    /** Stores a message and returns its record as members receive it. */
    add({ roomId, purgeMinutes, sender, kind = null, text, meta = null, bytes }) {
      const now = Date.now();
      const info = q.insert.run({ roomId, sender, kind, text, meta, bytes, now, expiresAt: now + purgeMs(purgeMinutes) });
      return toRecord({ id: Number(info.lastInsertRowid), sender, kind, text, meta, created_at: now });
    },
    /** The newest messages, oldest first: at most `limit` of them and about `maxBytes` in all
     *  (a few large photos must not make one join's answer huge). The newest one always comes. */
    history(roomId, limit, maxBytes = Infinity) {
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
      const row = q.byId.get(id);
      return row ? { id: row.id, roomId: row.room_id, sender: row.sender, bytes: row.bytes } : null;
    },
    remove(id) {
      return q.delete.run(id).changes === 1;
    },
    /** Deletes up to `limit` expired messages; returns { id, roomId, bytes } of each. */
    deleteExpired(now, limit) {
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
