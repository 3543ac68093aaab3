'use strict';
// The relay: Socket.IO on the service's HTTP server, WebSocket transport only.

const { Server } = require('socket.io');
const { createOriginCheck } = require('./origin');
const { createBuckets } = require('./rate-limit');
const { createRoomRegistry } = require('./rooms');
const { createPurgeSweep } = require('./purge-sweep');
const { createEventHandlers, roomChannel } = require('./events');

// At most one rate_limited notice per event and connection in this time.
const NOTICE_GAP_MS = 1000;

function createRelay({ httpServer, config, messages, sessions, metrics, gifts, getPort }) {
  const isAllowedOrigin = createOriginCheck({ publicUrl: config.publicUrl, getPort });
  const io = new Server(httpServer, {
    transports: ['websocket'],
    serveClient: true,
    maxHttpBufferSize: config.maxHttpBufferSize,
    allowRequest: (req, callback) => callback(null, isAllowedOrigin(req)),
  });

  const rooms = createRoomRegistry();
  const emitToRoom = (roomId, event, payload) => io.to(roomChannel(roomId)).emit(event, payload);
  const purgeSweep = createPurgeSweep({ messages, metrics, emitToRoom, intervalMs: config.purgeSweepMs });
  const { handlers, leaveCurrentRoom } = createEventHandlers({
    config, messages, rooms, sessions, metrics, gifts, purgeSweep, emitToRoom,
  });

  // The session cookie of the handshake signs the connection in. It is only remembered here;
  // join_room checks it against the store each time.
  io.use((socket, next) => {
    socket.data.sessionToken = sessions.tokenFromCookieHeader(socket.request.headers.cookie);
    socket.data.roomId = null;
    socket.data.accountId = null;
    socket.data.codename = null;
    next();
  });

  io.on('connection', (socket) => {
    const buckets = createBuckets(config.rates);
    const lastNotice = new Map();

    socket.use(([event], next) => {
      if (!Object.hasOwn(handlers, event)) return; // unknown events are dropped
      if (buckets.take(event)) return next();
      const now = Date.now();
      if (now - (lastNotice.get(event) || 0) >= NOTICE_GAP_MS) {
        lastNotice.set(event, now);
        socket.emit('rate_limited', { event });
      }
    });

    for (const [event, handler] of Object.entries(handlers)) {
      socket.on(event, (payload) => {
        try {
          handler(socket, payload);
        } catch (err) {
          process.stderr.write(`relay: ${event} failed: ${err.message}\n`);
        }
      });
    }

    socket.on('disconnect', () => {
      try { leaveCurrentRoom(socket); } catch (err) { process.stderr.write(`relay: leave failed: ${err.message}\n`); }
    });
  });

  return {
    io,
    /** Closes every connection signed in as the account (its sessions have ended). */
    disconnectAccount(accountId) {
      for (const socket of io.of('/').sockets.values()) {
        if (socket.data.accountId === accountId) socket.disconnect(true);
      }
    },
    sweep: () => purgeSweep.sweep(),
    stats: () => ({ rooms: rooms.roomCount(), connections: io.engine.clientsCount }),
    close() {
      purgeSweep.stop();
      return new Promise((resolve) => io.close(() => resolve()));
    },
  };
}

module.exports = { createRelay };
