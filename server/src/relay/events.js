'use strict';
// What the relay does for each event a connection sends. Handlers are synchronous (the store is),
// so two events never interleave halfway through.

const crypto = require('node:crypto');
const check = require('./payloads');

const roomChannel = (roomId) => 'room:' + roomId;

function createEventHandlers({ config, messages, rooms, sessions, metrics, gifts, purgeSweep, emitToRoom }) {

  // Takes the connection out of its current room and tells the others when its codename is gone.
  function leaveCurrentRoom(socket) {
    const { roomId, codename } = socket.data;
    if (!roomId) return;
    socket.leave(roomChannel(roomId));
    socket.data.roomId = null;
    if (rooms.remove(roomId, codename, socket.id)) {
      emitToRoom(roomId, 'user_left', { username: codename, users: rooms.users(roomId) });
    }
  }

  // How a join's purgeMinutes is used: it sets the time of a room that is new, or that is empty
  // (nobody connected, nothing stored). A join never changes the time of a room in use; that is
  // what update_purge is for, so a member with a stale saved session cannot reset it by rejoining.
  function roomForJoin(roomId, wished) {
    const purgeMinutes = config.purgeChoices.includes(wished) ? wished : null;
    const room = messages.getRoom(roomId);
    if (!room) return messages.createRoom(roomId, purgeMinutes || config.defaultPurgeMinutes);
    if (purgeMinutes && purgeMinutes !== room.purgeMinutes && rooms.isEmpty(roomId)
        && messages.messageCount(roomId) === 0) {
      messages.setPurgeMinutes(roomId, purgeMinutes);
      return { roomId, purgeMinutes };
    }
    return room;
  }

  function currentRoom(socket) {
    return socket.data.roomId ? messages.getRoom(socket.data.roomId) : null;
  }

  const handlers = {
    join_room(socket, payload) {
      const joinError = (error, message) => socket.emit('join_error', { error, message });
      const join = check.joinRoom(payload);
      if (!join) return joinError('invalid_join', 'That room link or codename is not valid.');
      // The session is looked up again on every join, so a signed-out or recovered account stops here.
      const account = sessions.accountFromToken(socket.data.sessionToken);
      if (!account) {
        return joinError('not_signed_in', 'Sign in before joining a room (your session has ended or this connection started before you signed in).');
      }
      if (join.username !== account.codename) {
        return joinError('codename_mismatch', `This connection is signed in as "${account.codename}"; join under that codename.`);
      }

      const sameRoom = socket.data.roomId === join.roomId;
      if (!sameRoom) leaveCurrentRoom(socket);
      const room = roomForJoin(join.roomId, join.purgeMinutes);
      socket.data.accountId = account.id;
      socket.data.codename = account.codename;
      socket.data.roomId = room.roomId;
      socket.join(roomChannel(room.roomId));
      const first = sameRoom ? false : rooms.add(room.roomId, account.codename, socket.id);
      const users = rooms.users(room.roomId);

      socket.emit('room_joined', { purgeMinutes: room.purgeMinutes, users });
      socket.emit('chat_history', messages.history(room.roomId, config.historyLimit, config.historyMaxBytes));
      if (first) socket.to(roomChannel(room.roomId)).emit('user_joined', { username: account.codename, users });
      metrics.bump('rooms_joined_total');
    },

    chat_message(socket, payload) {
      const refuse = (error, message) => socket.emit('message_error', { error, message });
      const room = currentRoom(socket);
      if (!room) return refuse('not_in_room', 'Join a room before sending messages.');
      const msg = check.chatMessage(payload, config.messageMaxChars);
      if (!msg) return refuse('invalid_message', `A message must be text of 1 to ${config.messageMaxChars} characters.`);
      const bytes = Buffer.byteLength(msg.text, 'utf8');
      const record = messages.add({ roomId: room.roomId, purgeMinutes: room.purgeMinutes, sender: socket.data.codename, text: msg.text, bytes });
      emitToRoom(room.roomId, 'new_message', record);
      metrics.bump('messages_relayed_total');
      metrics.bump('bytes_relayed_total', bytes);
    },

    chat_photo(socket, payload) {
      const refuse = (code, error) => socket.emit('photo_error', { error, code });
      const room = currentRoom(socket);
      if (!room) return refuse('not_in_room', 'Join a room before sending photos.');
      const result = check.chatPhoto(payload, { maxBytes: config.photoMaxBytes, maxDimension: config.photoMaxDimension });
      if (!result.ok) return refuse(result.code, result.message);
      const { ciphertext, meta } = result.photo;
      const bytes = ciphertext.length; // the stored ciphertext text, as relayed
      const record = messages.add({
        roomId: room.roomId, purgeMinutes: room.purgeMinutes, sender: socket.data.codename,
        kind: 'photo', text: ciphertext, meta: JSON.stringify(meta), bytes,
      });
      emitToRoom(room.roomId, 'new_message', record);
      metrics.bump('photos_relayed_total');
      metrics.bump('bytes_relayed_total', bytes);
    },

    // Who may pop what: a member may pop their own messages in the room they are in. Anything else
    // (another member's message, another room's, one already gone) is answered with pop_error.
    pop_bubble(socket, payload) {
      const raw = check.isObject(payload) && ['string', 'number'].includes(typeof payload.messageId)
        && String(payload.messageId).length <= 32 ? payload.messageId : null;
      const refuse = (error, message) => socket.emit('pop_error', { messageId: raw, error, message });
      const roomId = socket.data.roomId;
      if (!roomId) return refuse('not_in_room', 'Join a room before popping messages.');
      const id = check.messageId(payload);
      if (id === null) return refuse('invalid_message_id', 'That message id is not valid.');
      const message = messages.find(id);
      if (!message || message.roomId !== roomId) return refuse('not_found', 'That message is already gone.');
      if (message.sender !== socket.data.codename) return refuse('not_owner', 'Only its sender can pop a message.');
      if (!messages.remove(id)) return refuse('not_found', 'That message is already gone.');
      emitToRoom(roomId, 'bubble_popped', { messageId: id, poppedBy: socket.data.codename });
      metrics.bump('bubbles_popped_total');
      metrics.bump('messages_purged_total');
      metrics.bump('bytes_purged_total', message.bytes);
    },

    // Any member of a room may change its purge time.
    update_purge(socket, payload) {
      const refuse = (error, message) => socket.emit('purge_error', { error, message });
      const room = currentRoom(socket);
      if (!room) return refuse('not_in_room', 'Join a room before changing its purge time.');
      const minutes = check.purgeMinutes(payload, config.purgeChoices);
      if (minutes === null) return refuse('invalid_purge_minutes', `Purge time must be one of ${config.purgeChoices.join(', ')} minutes.`);
      messages.setPurgeMinutes(room.roomId, minutes);
      emitToRoom(room.roomId, 'purge_updated', { purgeMinutes: minutes });
      // A shorter time may already have run out for older messages.
      purgeSweep.sweep();
    },

    send_gift(socket, payload) {
      const refuse = (error, code) => socket.emit('gift_error', { error, code });
      const roomId = socket.data.roomId;
      if (!roomId) return refuse('Join a room before sending gifts.', 'not_in_room');
      const kind = check.giftKind(payload);
      const gift = kind !== null && Object.hasOwn(gifts, kind) ? gifts[kind] : null;
      if (!gift) return refuse('Unknown gift.', 'unknown_gift');
      emitToRoom(roomId, 'gift_received', {
        id: crypto.randomUUID(), sender: socket.data.codename, effect: gift.effect, emoji: gift.emoji, name: gift.name,
      });
      metrics.bump('gifts_sent_total');
    },
  };

  return { handlers, leaveCurrentRoom };
}

module.exports = { createEventHandlers, roomChannel };
