'use strict';
// Who is in which room right now. A codename counts once per room however many connections it has
// there; it joins with its first connection and leaves with its last.

function createRoomRegistry() {
  const rooms = new Map(); // roomId -> Map(codename -> Set(socketId))

  return {
    /** Adds the connection; true when it is the codename's first connection in the room. */
    add(roomId, codename, socketId) {
      let members = rooms.get(roomId);
      if (!members) { members = new Map(); rooms.set(roomId, members); }
      let sockets = members.get(codename);
      const first = !sockets;
      if (first) { sockets = new Set(); members.set(codename, sockets); }
      sockets.add(socketId);
      return first;
    },
    /** Removes the connection; true when it was the codename's last connection in the room. */
    remove(roomId, codename, socketId) {
      const members = rooms.get(roomId);
      const sockets = members && members.get(codename);
      if (!sockets || !sockets.delete(socketId)) return false;
      if (sockets.size > 0) return false;
      members.delete(codename);
      if (members.size === 0) rooms.delete(roomId);
      return true;
    },
    users(roomId) {
      const members = rooms.get(roomId);
      return members ? [...members.keys()] : [];
    },
    isEmpty(roomId) {
      return !rooms.has(roomId);
    },
    roomCount() { return rooms.size; },
  };
}

module.exports = { createRoomRegistry };
