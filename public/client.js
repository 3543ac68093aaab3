/*
 * Vortell Chat — client core.
 *
 * Everything secret stays inside this closure: the room secret text, the encryption base key,
 * the send chain and the receive chains. The only global this script creates is the extension
 * object `VT`, which offers operations (encrypt, decrypt, draw) and never a key.
 */
'use strict';

(function vortellClient() {
  // ---------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------
  const MAX_SKIP = 1000; // how far a message may stand beyond its sender's chain position
  // The skipped-key cache is bounded (oldest entry evicted first): without a bound it grows
  // without end in long-lived rooms.
  const MAX_SKIPPED_KEYS = 5000;
  const DEFAULT_PURGE_MINUTES = 1440;
  const JOIN_TIMEOUT_MS = 10000;
  const POP_ARM_MS = 2000;
  const PURGE_STAGGER_MS = 50;
  const BADGE_PULSE_MS = 720;
  const NARROW_WIDTH = 768;

  const PINK = '#f472b6';
  const GREEN = '#14f195';
  const DECRYPT_FAILED_LINE = 'A message could not be decrypted (key mismatch or tampering).';
  const OWN_BUBBLE_TITLE = 'Double-tap to pop your bubble · destruction is instant + permanent';
  const OTHER_BUBBLE_TITLE = 'Double-tap your OWN bubbles to pop them · this one belongs to the sender';

  const STORE = {
    codename: 'vtglobe_username',
    sessionUser: 'vt_username',
    sessionRoom: 'vt_room',
    sessionPurge: 'vt_purge',
  };

  const $ = (id) => document.getElementById(id);
  const textEncoder = new TextEncoder();
  const textDecoder = new TextDecoder();

  // ---------------------------------------------------------------------------
  // Page state (memory only)
  // ---------------------------------------------------------------------------
  let username = readLocal(STORE.codename) || '';
  let currentRoomId = '';
  let currentPurgeMinutes = DEFAULT_PURGE_MINUTES;
  let currentKeyString = '';
  let encHKDF = null; // encryption base key, non-exportable HKDF key material
  let tunnelUrl = null; // public base URL of the service, when it has one

  // ---------------------------------------------------------------------------
  // Storage helpers (storage may be unavailable: private modes, blocked cookies)
  // ---------------------------------------------------------------------------
  function readLocal(key) {
    try { return localStorage.getItem(key); } catch { return null; }
  }
  function writeLocal(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { console.warn('localStorage write failed:', e.message); }
  }
  function removeLocal(key) {
    try { localStorage.removeItem(key); } catch { /* nothing stored */ }
  }
  function readSession(key) {
    try { return sessionStorage.getItem(key); } catch { return null; }
  }
  function writeSession(key, value) {
    try { sessionStorage.setItem(key, value); } catch (e) { console.warn('sessionStorage write failed:', e.message); }
  }
  function removeSession(key) {
    try { sessionStorage.removeItem(key); } catch { /* nothing stored */ }
  }

  function readSavedSession() {
    const user = readSession(STORE.sessionUser);
    const room = readSession(STORE.sessionRoom);
    if (!user || !room) return null;
    const purge = parseInt(readSession(STORE.sessionPurge), 10);
    return { user, room, purge: Number.isNaN(purge) ? DEFAULT_PURGE_MINUTES : purge };
  }
  function saveSession(user, room, purge) {
    writeSession(STORE.sessionUser, user);
    writeSession(STORE.sessionRoom, room);
    writeSession(STORE.sessionPurge, String(purge));
  }
  function clearSavedSession() {
    removeSession(STORE.sessionUser);
    removeSession(STORE.sessionRoom);
    removeSession(STORE.sessionPurge);
  }

  // Runs async jobs strictly one after another in call order; a failing job does not stop later ones.
  function createSerialQueue() {
    let tail = Promise.resolve();
    return function enqueue(job) {
      const run = tail.then(job);
      tail = run.catch(() => {});
      return run;
    };
  }

  // ---------------------------------------------------------------------------
  // Encoding helpers
  // ---------------------------------------------------------------------------
  function bytesToBase64(bytes) {
    const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let binary = '';
    for (let i = 0; i < view.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }
  function base64ToBytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function bytesToBase64Url(bytes) {
    return bytesToBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function base64UrlToBytes(text) {
    let b64 = text.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    return base64ToBytes(b64);
  }
  function bytesToHex(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // ---------------------------------------------------------------------------
  // Room keys and share links
  // ---------------------------------------------------------------------------
  const HKDF_SALT = new Uint8Array(32);
  const LABEL = {
    encryption: 'vtglobe-encryption-v1',
    roomId: 'vtglobe-room-id-v1',
    fingerprint: 'vtglobe-fingerprint-v1',
    sendChain: 'vtglobe-send-chain-',
    messageKey: 'msg-key-',
    chainAdvance: 'chain-advance',
    legacy: 'vtglobe-legacy-compat',
  };

  function hasWebCrypto() {
    return !!(window.crypto && window.crypto.subtle);
  }

  async function hkdfBytes(keyMaterial, label) {
    const bits = await crypto.subtle.deriveBits(
      { name: 'HKDF', hash: 'SHA-256', salt: HKDF_SALT, info: textEncoder.encode(label) },
      keyMaterial,
      256
    );
    return new Uint8Array(bits);
  }
  async function importHkdfKey(bytes) {
    try {
      return await crypto.subtle.importKey('raw', bytes, 'HKDF', false, ['deriveBits']);
    } finally {
      bytes.fill(0);
    }
  }
  async function importAesKey(bytes, usage) {
    try {
      return await crypto.subtle.importKey('raw', bytes, { name: 'AES-GCM' }, false, [usage]);
    } finally {
      bytes.fill(0);
    }
  }
  async function deriveHkdfKey(keyMaterial, label) {
    return importHkdfKey(await hkdfBytes(keyMaterial, label));
  }

  async function generateKeyString() {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt']);
    const raw = new Uint8Array(await crypto.subtle.exportKey('raw', key));
    const text = bytesToBase64Url(raw);
    raw.fill(0);
    return text;
  }

  async function deriveAll(keyString) {
    const secret = base64UrlToBytes(keyString);
    const ikm = await importHkdfKey(secret);
    const baseKey = await deriveHkdfKey(ikm, LABEL.encryption);
    const roomId = bytesToHex(await hkdfBytes(ikm, LABEL.roomId));
    const fp = await hkdfBytes(ikm, LABEL.fingerprint);
    const groups = [];
    for (let i = 0; i < 16; i += 2) groups.push(bytesToHex(fp.subarray(i, i + 2)).toUpperCase());
    return { encHKDF: baseKey, roomId, fingerprint: groups.join(':') };
  }

  // The fragment holds a room secret when it is longer than 20 characters.
  function fragmentSecret() {
    const fragment = location.hash.replace(/^#/, '');
    return fragment.length > 20 ? fragment : '';
  }
  function setFragment(text) {
    history.replaceState(history.state, '', '#' + text);
  }

  function applyPastedLink() {
    const input = $('link-input');
    const text = input ? input.value.trim() : '';
    const hashAt = text.indexOf('#');
    if (hashAt < 0) return;
    const secret = text.slice(hashAt + 1);
    if (secret.length > 20) setFragment(secret);
  }

  function localShareUrl(keyString) {
    return location.origin + location.pathname + '#' + keyString;
  }
  function getShareUrl(keyString) {
    const select = $('link-type-select');
    if (select && select.value === 'remote' && tunnelUrl) return tunnelUrl + '/#' + keyString;
    return localShareUrl(keyString);
  }
  function setShareField(text) {
    const field = $('share-link');
    if (field) field.value = text;
  }

  function fetchTunnelUrl() {
    fetch('/api/tunnel-url', { cache: 'no-store', credentials: 'same-origin' })
      .then((res) => res.json())
      .then((body) => {
        const url = body && typeof body.url === 'string' ? body.url.trim().replace(/\/+$/, '') : '';
        tunnelUrl = url || null;
      })
      .catch(() => { tunnelUrl = null; })
      .then(() => {
        if (tunnelUrl) return;
        const remote = document.querySelector('#link-type-select option[value="remote"]');
        if (remote) remote.textContent = 'Remote / Public (no tunnel detected)';
      });
  }

  // In-chat link type: rebuilds the share field while a secret is in use.
  function onShareLinkTypeChange(event) {
    if (!currentKeyString) return;
    if (event.target.value === 'remote') {
      setShareField(tunnelUrl ? tunnelUrl + '/#' + currentKeyString : 'No public tunnel detected');
    } else {
      setShareField(localShareUrl(currentKeyString));
    }
  }

  // Derives and installs everything a room needs from its secret text.
  async function setupRoomKeys(keyString, codename) {
    const derived = await deriveAll(keyString);
    encHKDF = derived.encHKDF;
    currentRoomId = derived.roomId;
    currentKeyString = keyString;
    $('cp-fingerprint').textContent = derived.fingerprint;
    activateSecBadge(derived.fingerprint);
    setShareField(getShareUrl(keyString));
    const shareType = $('share-link-type');
    if (shareType) shareType.value = 'local';
    await initSendRatchet(encHKDF, codename);
  }

  // Room-key setup of the join flow. Throws with a short text when it cannot proceed.
  async function initCrypto() {
    if (!hasWebCrypto()) {
      if (location.protocol === 'http:') {
        setStatus('Redirecting to quantum-secure connection...');
        location.href = 'https:' + location.href.slice('http:'.length);
      } else {
        setStatus('ERROR: Secure context required (HTTPS)', PINK);
      }
      throw new Error('Crypto not available');
    }
    setStatus('Generating quantum keys...');
    let keyString = fragmentSecret();
    if (!keyString) {
      keyString = await generateKeyString();
      setFragment(keyString);
    }
    await setupRoomKeys(keyString, username);
    setStatus('Quantum E2EE channel ready');
  }

  // ---------------------------------------------------------------------------
  // Message encryption and ratchet
  // ---------------------------------------------------------------------------
  // Send side: one chain per page. Receive side: per sender a head cursor (the highest position
  // reached) and, when needed, a rewind cursor that re-walks the same chain from step 0. Chains
  // are deterministic (base key + codename), so a member who reloads and counts from 0 again is
  // served by the rewind cursor one step per message instead of failing; once it catches up with
  // the head the two merge. History the relay sends again after a reconnection is answered from
  // the memo of envelopes this page has already opened, without touching any chain.
  const ratchet = {
    sendKey: null,
    sendCounter: 0,
    sendCodename: '',
    chains: new Map(), // sender codename -> { head: cursor, rewind: cursor | null }
    skippedKeys: new Map(), // sender + ":" + counter -> AES-GCM decrypt key, in insertion order
    opened: new Map(), // sender + ":" + counter + ":" + iv -> { ctDigest, plain }, in insertion order
  };
  const MAX_OPENED_MEMO = 5000; // more than the relay's history holds
  const sendQueue = createSerialQueue();
  const receiveQueue = createSerialQueue();

  async function chainKeyZero(baseKey, codename) {
    return deriveHkdfKey(baseKey, LABEL.sendChain + codename);
  }

  // One ratchet step: message key `counter` and the next chain key (two derivations, two imports).
  async function chainStep(chainKey, counter, usage) {
    const messageBytes = await hkdfBytes(chainKey, LABEL.messageKey + counter);
    const nextBytes = await hkdfBytes(chainKey, LABEL.chainAdvance);
    return {
      messageKey: await importAesKey(messageBytes, usage),
      nextChainKey: await importHkdfKey(nextBytes),
    };
  }

  async function initSendRatchet(baseKey, codename) {
    const key = await chainKeyZero(baseKey, codename);
    await sendQueue(async () => {
      ratchet.sendKey = key;
      ratchet.sendCounter = 0;
      ratchet.sendCodename = codename;
    });
    updateRatchetDisplay();
  }

  function resetRatchet() {
    sendQueue(async () => {
      ratchet.sendKey = null; // a chain key whose counter went back to 0 would seal with wrong numbers
      ratchet.sendCounter = 0;
    });
    receiveQueue(async () => {
      ratchet.chains.clear();
      ratchet.skippedKeys.clear();
      ratchet.opened.clear();
      updateRatchetDisplay();
    });
  }

  function rememberOpened(memoId, ctDigest, plain) {
    ratchet.opened.set(memoId, { ctDigest, plain });
    while (ratchet.opened.size > MAX_OPENED_MEMO) {
      ratchet.opened.delete(ratchet.opened.keys().next().value);
    }
  }

  function cacheSkippedKey(id, key) {
    ratchet.skippedKeys.set(id, key);
    while (ratchet.skippedKeys.size > MAX_SKIPPED_KEYS) {
      ratchet.skippedKeys.delete(ratchet.skippedKeys.keys().next().value);
    }
  }

  async function newCursor(baseKey, sender) {
    return { chainKey: await chainKeyZero(baseKey, sender), counter: 0 };
  }

  // Walks a cursor to step n, caching the keys it jumps over, and returns message key n.
  async function advanceCursor(sender, cursor, n) {
    if (n - cursor.counter > MAX_SKIP) throw new Error('Too many skipped messages');
    while (cursor.counter < n) {
      const step = await chainStep(cursor.chainKey, cursor.counter, 'decrypt');
      cacheSkippedKey(sender + ':' + cursor.counter, step.messageKey);
      cursor.chainKey = step.nextChainKey;
      cursor.counter += 1;
    }
    const step = await chainStep(cursor.chainKey, cursor.counter, 'decrypt');
    cursor.chainKey = step.nextChainKey;
    cursor.counter += 1;
    return step.messageKey;
  }

  async function receiveKeyFor(sender, n, baseKey) {
    const cacheId = sender + ':' + n;
    const cached = ratchet.skippedKeys.get(cacheId);
    if (cached) {
      ratchet.skippedKeys.delete(cacheId);
      return cached;
    }
    let chain = ratchet.chains.get(sender);
    if (!chain) {
      chain = { head: await newCursor(baseKey, sender), rewind: null };
      ratchet.chains.set(sender, chain);
    }
    let cursor = chain.head;
    let freshRewind = false;
    if (n < chain.head.counter) {
      // Behind the head and not cached: the sender counts again from 0 (reload, new join).
      // Walk the rewind cursor; start it afresh at step 0 when n lies behind it too.
      if (chain.rewind && n >= chain.rewind.counter) {
        cursor = chain.rewind;
      } else {
        if (n > MAX_SKIP) throw new Error('Too many skipped messages');
        cursor = await newCursor(baseKey, sender);
        freshRewind = true;
      }
    }
    const key = await advanceCursor(sender, cursor, n);
    if (freshRewind) chain.rewind = cursor;
    if (chain.rewind && chain.rewind.counter >= chain.head.counter) {
      chain.head = chain.rewind;
      chain.rewind = null;
    }
    updateRatchetDisplay();
    return key;
  }

  function encryptText(text) {
    return sendQueue(async () => {
      if (!ratchet.sendKey) throw new Error('Room keys are not ready');
      const n = ratchet.sendCounter;
      const step = await chainStep(ratchet.sendKey, n, 'encrypt');
      ratchet.sendKey = step.nextChainKey;
      ratchet.sendCounter = n + 1;
      updateRatchetDisplay();
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = await crypto.subtle.encrypt(
        { name: 'AES-GCM', iv, tagLength: 128 },
        step.messageKey,
        textEncoder.encode(String(text))
      );
      pulseSecBadge();
      return JSON.stringify({ ct: bytesToBase64(sealed), iv: bytesToBase64(iv), n, s: ratchet.sendCodename });
    });
  }

  function parseEnvelope(payload) {
    const env = JSON.parse(payload);
    if (!env || typeof env !== 'object') throw new Error('envelope is not an object');
    if (typeof env.ct !== 'string' || typeof env.iv !== 'string') throw new Error('envelope lacks ct or iv');
    if (!Number.isSafeInteger(env.n) || env.n < 0) throw new Error('envelope counter is not a whole number');
    if (typeof env.s !== 'string') throw new Error('envelope lacks its sender');
    return env;
  }

  // Opens a payload. `expectedSender` is the relay's record sender: an envelope that
  // names anyone else is refused, so a member cannot write under another member's codename.
  async function openPayload(payload, baseKey, expectedSender) {
    try {
      if (!baseKey) throw new Error('no room key');
      if (typeof payload !== 'string') throw new Error('payload is not text');
      if (payload.startsWith('{')) {
        const env = parseEnvelope(payload);
        if (env.s !== expectedSender) {
          throw new Error('envelope sender "' + env.s + '" differs from the record sender');
        }
        const memoId = env.s + ':' + env.n + ':' + env.iv;
        const ctDigest = bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', textEncoder.encode(env.ct))));
        const memo = ratchet.opened.get(memoId);
        if (memo && memo.ctDigest === ctDigest) return memo.plain;
        const key = await receiveQueue(() => receiveKeyFor(env.s, env.n, baseKey));
        const plain = textDecoder.decode(await crypto.subtle.decrypt(
          { name: 'AES-GCM', iv: base64ToBytes(env.iv), tagLength: 128 },
          key,
          base64ToBytes(env.ct)
        ));
        rememberOpened(memoId, ctDigest, plain);
        pulseSecBadge();
        return plain;
      }
      const colon = payload.indexOf(':');
      const ivText = colon < 0 ? '' : payload.slice(0, colon);
      const ctText = colon < 0 ? '' : payload.slice(colon + 1);
      if (!ivText || !ctText) throw new Error('neither an envelope nor the legacy form');
      const legacyKey = await importAesKey(await hkdfBytes(baseKey, LABEL.legacy), 'decrypt');
      const plain = await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: base64ToBytes(ivText), tagLength: 128 },
        legacyKey,
        base64ToBytes(ctText)
      );
      return textDecoder.decode(plain);
    } catch (e) {
      console.warn('Payload could not be opened:', (e && e.message) || e);
      return null;
    }
  }

  // Renderers get an opaque base-key handle bound to the record's sender instead of the key
  // itself; `decryptText` resolves it. Handles expire when the renderer call completes.
  const keyHandles = new WeakMap();
  function issueKeyHandle(sender) {
    const handle = Object.freeze(Object.create(null));
    keyHandles.set(handle, { baseKey: encHKDF, sender });
    return handle;
  }
  function revokeKeyHandle(handle) {
    keyHandles.delete(handle);
  }

  async function decryptText(payload, baseKeyHandle) {
    const bound = baseKeyHandle && keyHandles.get(baseKeyHandle);
    if (!bound) {
      console.warn('decryptText: no valid base key (use the encHKDF of a renderer context)');
      return null;
    }
    return openPayload(payload, bound.baseKey, bound.sender);
  }

  function highestReceiveCounter() {
    let highest = 0;
    for (const chain of ratchet.chains.values()) highest = Math.max(highest, chain.head.counter);
    return highest;
  }
  function updateRatchetDisplay() {
    const row = $('cp-ratchet');
    if (row) row.textContent = 'Send: #' + ratchet.sendCounter + ' / Recv: #' + highestReceiveCounter();
  }

  // ---------------------------------------------------------------------------
  // Security badge, crypto panel, verify popover
  // ---------------------------------------------------------------------------
  let badgePulseTimer = null;

  function activateSecBadge(fingerprint) {
    const badge = $('vtsec-badge');
    badge.classList.remove('vtsec-idle');
    if (typeof fingerprint === 'string' && fingerprint.length >= 6) {
      $('vtsec-fp').textContent = fingerprint.slice(-8).toUpperCase();
    }
  }

  function pulseSecBadge() {
    const badge = $('vtsec-badge');
    badge.classList.add('vtsec-pulse');
    clearTimeout(badgePulseTimer);
    badgePulseTimer = setTimeout(() => badge.classList.remove('vtsec-pulse'), BADGE_PULSE_MS);
  }

  function toggleCryptoPanel() {
    const panel = $('crypto-panel');
    panel.hidden = !panel.hidden;
  }

  let openPopover = null;

  function closeVerifyPopover() {
    if (!openPopover) return;
    const { element, onOutsideClick, onKey, armTimer } = openPopover;
    openPopover = null;
    clearTimeout(armTimer);
    document.removeEventListener('click', onOutsideClick, true);
    document.removeEventListener('keydown', onKey, true);
    element.remove();
  }

  function popoverRow(label, value, valueClass) {
    const row = document.createElement('div');
    row.className = 'vtsec-pop-row';
    const l = document.createElement('span');
    l.className = 'vtsec-pop-label';
    l.textContent = label;
    const v = document.createElement('span');
    v.className = 'vtsec-pop-value' + (valueClass ? ' ' + valueClass : '');
    v.textContent = value;
    row.append(l, v);
    return row;
  }

  function formatSentTime(timestamp) {
    if (timestamp === undefined || timestamp === null || timestamp === '') return '—';
    const date = new Date(timestamp);
    return Number.isNaN(date.getTime()) ? '—' : date.toLocaleString();
  }

  function showVerifyPopover(anchor, record) {
    closeVerifyPopover();
    const own = record.sender === username;
    const fingerprintText = $('cp-fingerprint').textContent || '';
    const element = document.createElement('div');
    element.className = 'vtsec-popover';
    element.setAttribute('role', 'dialog');

    const head = document.createElement('div');
    head.className = 'vtsec-pop-head';
    const title = document.createElement('span');
    title.textContent = '✓ Verified · Q-256-GCM';
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'vtsec-pop-close';
    close.setAttribute('aria-label', 'Close');
    close.textContent = '✕';
    head.append(title, close);

    const foot = document.createElement('div');
    foot.className = 'vtsec-pop-foot';
    foot.textContent = "No asymmetric crypto was used to derive this message's key. Quantum computers can't break what they can't undo.";

    const n = record._ratchetN;
    const iv = record._ivB64;
    element.append(
      head,
      popoverRow('Sender', own ? 'You' : (record.sender === undefined || record.sender === null ? '?' : String(record.sender))),
      popoverRow('Decrypted', '✓ AES-256-GCM', 'vtsec-pop-green'),
      popoverRow('Ratchet step', typeof n === 'number' ? '#' + n : '—'),
      popoverRow('IV (96b)', typeof iv === 'string' && iv ? iv.slice(0, 16) + '…' : '—'),
      popoverRow('Room key tail', !fingerprintText || fingerprintText === '---' ? '—' : fingerprintText.slice(-12).toUpperCase()),
      popoverRow('Sent', formatSentTime(record.timestamp)),
      popoverRow('Verified at', typeof record._decryptedAt === 'number'
        ? new Date(record._decryptedAt).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' })
        : '—'),
      foot
    );
    document.body.appendChild(element);

    const anchorRect = anchor.getBoundingClientRect();
    const width = element.offsetWidth;
    const height = element.offsetHeight;
    let top = anchorRect.top - height - 8;
    if (top < 8) top = anchorRect.bottom + 8;
    let left = anchorRect.right - width;
    if (left < 8) left = 8;
    if (left + width > window.innerWidth - 8) left = window.innerWidth - width - 8;
    element.style.top = top + 'px';
    element.style.left = left + 'px';

    const state = {
      element,
      onOutsideClick: (event) => { if (!element.contains(event.target)) closeVerifyPopover(); },
      onKey: (event) => { if (event.key === 'Escape') closeVerifyPopover(); },
      armTimer: null,
    };
    close.addEventListener('click', closeVerifyPopover);
    // Listen from the next turn, so the click that opened the popover does not close it.
    state.armTimer = setTimeout(() => {
      document.addEventListener('click', state.onOutsideClick, true);
      document.addEventListener('keydown', state.onKey, true);
    }, 0);
    openPopover = state;
  }

  // ---------------------------------------------------------------------------
  // Chat view
  // ---------------------------------------------------------------------------
  const messagesContainer = $('messages');
  const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };

  // Bubbles scrolled out of the message area stop bobbing: hundreds of endless animations would
  // otherwise keep the page busy drawing what nobody sees.
  const bubbleVisibility = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
      for (const entry of entries) entry.target.classList.toggle('bubble--offscreen', !entry.isIntersecting);
    }, { root: messagesContainer, rootMargin: '200px 0px' })
    : null;
  function watchBubbleVisibility(bubble) {
    if (bubbleVisibility) bubbleVisibility.observe(bubble);
  }

  function scrollToBottom() {
    messagesContainer.scrollTop = messagesContainer.scrollHeight;
  }

  function addSystemMessage(text) {
    const line = document.createElement('div');
    line.className = 'system-message';
    line.textContent = String(text);
    messagesContainer.appendChild(line);
    scrollToBottom();
  }

  function lightBubble(bubble) {
    bubble.style.boxShadow = '0 0 30px rgba(244, 114, 182, 0.5), 0 0 60px rgba(244, 114, 182, 0.2)';
    bubble.style.borderColor = 'rgba(244, 114, 182, 0.5)';
  }
  function unlightBubble(bubble) {
    bubble.style.boxShadow = '';
    bubble.style.borderColor = '';
  }

  // First click arms and lights the bubble for 2000 ms; a second click within that time asks the
  // relay to pop it. The bubble only goes when the relay says so (bubble_popped / auto_purge).
  function armDoubleTap(bubble, messageId) {
    let disarmTimer = null;
    bubble.addEventListener('click', (event) => {
      event.stopPropagation();
      event.preventDefault();
      if (bubble.classList.contains('bubble--popping')) return;
      if (disarmTimer) {
        clearTimeout(disarmTimer);
        disarmTimer = null;
        socket.emit('pop_bubble', { messageId });
        return;
      }
      lightBubble(bubble);
      disarmTimer = setTimeout(() => {
        disarmTimer = null;
        unlightBubble(bubble);
      }, POP_ARM_MS);
    });
  }

  function addBubbleToDOM(msg, animate = false, isSelfSend = false) {
    const own = msg.sender === username;
    const bubble = document.createElement('div');
    bubble.className = 'bubble ' + (own ? 'bubble--sent' : 'bubble--recv');
    bubble.id = 'msg-' + msg.id;
    bubble.title = own ? OWN_BUBBLE_TITLE : OTHER_BUBBLE_TITLE;
    bubble.style.setProperty('--bob-duration', (3.5 + Math.random() * 2) + 's');
    bubble._ratchetN = typeof msg._ratchetN === 'number' ? msg._ratchetN : null;
    bubble._ivB64 = typeof msg._ivB64 === 'string' ? msg._ivB64 : null;
    bubble._decryptedAt = typeof msg._decryptedAt === 'number' ? msg._decryptedAt : Date.now();

    const sender = document.createElement('div');
    sender.className = 'sender';
    sender.textContent = own ? 'YOU' : String(msg.sender);
    const text = document.createElement('div');
    text.className = 'text';
    text.textContent = String(msg.text);
    const badge = document.createElement('span');
    badge.className = 'enc-badge';
    badge.textContent = 'Q-256';
    const verify = document.createElement('button');
    verify.type = 'button';
    verify.className = 'vtsec-verify';
    verify.textContent = 'ⓘ';
    verify.setAttribute('aria-label', 'Verify message crypto');
    verify.title = 'Verify this message’s Vortell crypto provenance';
    verify.addEventListener('click', (event) => {
      event.stopPropagation();
      event.preventDefault();
      showVerifyPopover(verify, msg);
    });
    bubble.append(verify, sender, text, badge);

    if (animate) {
      const arrival = isSelfSend ? 'bubble--arriving' : 'bubble--materializing';
      bubble.classList.add(arrival);
      bubble.addEventListener('animationend', function onArrived(event) {
        if (event.target !== bubble) return;
        bubble.classList.remove(arrival);
        bubble.removeEventListener('animationend', onArrived);
      });
    }
    armDoubleTap(bubble, msg.id);
    messagesContainer.appendChild(bubble);
    watchBubbleVisibility(bubble);
    return bubble;
  }

  // Default text path: open the envelope (bound to the record's sender) and draw a bubble.
  async function renderTextRecord(msg, animate) {
    let n = null;
    let iv = null;
    if (typeof msg.text === 'string' && msg.text.startsWith('{')) {
      try {
        const env = JSON.parse(msg.text);
        if (env && typeof env.n === 'number') n = env.n;
        if (env && typeof env.iv === 'string') iv = env.iv;
      } catch { /* reported by the decryption below */ }
    }
    const plain = await openPayload(msg.text, encHKDF, msg.sender);
    if (plain === null) {
      addSystemMessage(DECRYPT_FAILED_LINE);
      return;
    }
    const own = msg.sender === username;
    addBubbleToDOM(Object.assign({}, msg, { text: plain, _ratchetN: n, _ivB64: iv, _decryptedAt: Date.now() }), animate, own);
    if (animate) scrollToBottom();
  }

  const renderers = Object.create(null);
  function registerRenderer(kind, renderer) {
    renderers[String(kind)] = renderer;
  }

  async function renderIncomingMessage(msg, animate = false) {
    if (!msg || typeof msg !== 'object') return;
    const kind = typeof msg.kind === 'string' && msg.kind ? msg.kind : 'text';
    const renderer = renderers[kind];
    if (typeof renderer === 'function') {
      const handle = issueKeyHandle(msg.sender);
      try {
        await renderer(msg, { encHKDF: handle, animate: !!animate, isSelf: msg.sender === username });
        if (animate) scrollToBottom();
        return;
      } catch (e) {
        console.warn('Renderer for kind "' + kind + '" failed:', e);
      } finally {
        revokeKeyHandle(handle);
      }
    }
    await renderTextRecord(msg, animate);
  }

  // Records render strictly one at a time in arrival order. A view generation guards against
  // records of a room the user has already left.
  const renderQueue = createSerialQueue();
  let viewGeneration = 0;

  function queueRender(job) {
    const generation = viewGeneration;
    renderQueue(async () => {
      if (generation !== viewGeneration) return;
      try {
        await job(() => generation === viewGeneration);
      } catch (e) {
        console.warn('Rendering failed:', e);
      }
    });
  }

  function clearMessages() {
    messagesContainer.replaceChildren();
  }

  function spawnParticles(x, y) {
    const colours = ['#f472b6', '#a855f7', '#00d4ff', '#7b2ff7', '#34d399'];
    for (let i = 0; i < 20; i++) {
      const size = 3 + Math.random() * 5;
      const colour = colours[Math.floor(Math.random() * colours.length)];
      const angle = (2 * Math.PI * i) / 20 + (Math.random() - 0.5) * 0.5;
      const distance = 40 + Math.random() * 80;
      const particle = document.createElement('div');
      particle.className = 'pop-particle';
      Object.assign(particle.style, {
        position: 'fixed',
        left: x - size / 2 + 'px',
        top: y - size / 2 + 'px',
        width: size + 'px',
        height: size + 'px',
        borderRadius: '50%',
        background: colour,
        boxShadow: '0 0 ' + size + 'px ' + colour,
        zIndex: '9999',
        pointerEvents: 'none',
      });
      document.body.appendChild(particle);
      const dx = Math.cos(angle) * distance;
      const dy = Math.sin(angle) * distance;
      try {
        const animation = particle.animate(
          [
            { transform: 'translate(0, 0) scale(1)', opacity: 1 },
            { transform: 'translate(' + dx + 'px, ' + dy + 'px) scale(0.2)', opacity: 0 },
          ],
          { duration: 400 + Math.random() * 300, easing: 'cubic-bezier(0, 0.9, 0.57, 1)', delay: Math.random() * 80, fill: 'forwards' }
        );
        animation.onfinish = () => particle.remove();
        animation.oncancel = () => particle.remove();
      } catch {
        particle.remove();
      }
    }
  }

  let audioContext = null;
  function playPopSound() {
    try {
      const Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      if (!audioContext) audioContext = new Ctx();
      const now = audioContext.currentTime;
      const oscillator = audioContext.createOscillator();
      const gain = audioContext.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.setValueAtTime(400, now);
      oscillator.frequency.exponentialRampToValueAtTime(80, now + 0.08);
      gain.gain.setValueAtTime(0.25, now);
      gain.gain.exponentialRampToValueAtTime(0.001, now + 0.1);
      oscillator.connect(gain);
      gain.connect(audioContext.destination);
      oscillator.start(now);
      oscillator.stop(now + 0.12);
    } catch {
      // no audio: the pop stays silent
    }
  }

  function popBubble(bubble) {
    if (!bubble || !bubble.isConnected || bubble.classList.contains('bubble--popping')) return;
    const rect = bubble.getBoundingClientRect();
    bubble.classList.add('bubble--popping');
    spawnParticles(rect.left + rect.width / 2, rect.top + rect.height / 2);
    playPopSound();
    if (reducedMotion.matches) {
      bubble.remove();
      return;
    }
    const remove = () => bubble.remove();
    bubble.addEventListener('animationend', (event) => {
      if (event.target === bubble && event.animationName === 'bubble-pop') remove();
    });
    setTimeout(remove, 1000); // background tabs may never deliver animationend
  }

  function popBubbleById(messageId) {
    popBubble(document.getElementById('msg-' + messageId));
  }

  function formatPurgeTime(minutes) {
    if (minutes < 60) return minutes + ' MIN';
    if (minutes < 1440) return minutes / 60 + ' HR';
    const days = minutes / 1440;
    return days + ' DAY' + (days > 1 ? 'S' : '');
  }

  function updatePurgeDisplay(minutes) {
    const text = formatPurgeTime(minutes);
    $('enc-purge').textContent = 'PURGE: ' + text;
    $('cp-purge').textContent = text;
    $('cp-purge-select').value = String(minutes);
  }

  let purgeTimer = null;
  function stopPurgeCountdown() {
    clearInterval(purgeTimer);
    purgeTimer = null;
  }
  function startPurgeCountdown() {
    stopPurgeCountdown();
    const startedAt = Date.now();
    purgeTimer = setInterval(() => {
      const remaining = Math.max(0, currentPurgeMinutes - (Date.now() - startedAt) / 60000);
      if (remaining === 0) {
        $('cp-countdown').textContent = 'PURGING...';
        $('enc-purge').textContent = 'PURGING...';
        return;
      }
      const h = Math.floor(remaining / 60);
      const m = Math.floor(remaining % 60);
      const s = Math.floor((remaining * 60) % 60);
      $('cp-countdown').textContent = h > 0 ? h + 'h ' + m + 'm ' + s + 's' : m + 'm ' + s + 's';
    }, 1000);
  }

  function updateUserCount(users) {
    const count = Array.isArray(users) ? users.length : 0;
    const element = $('user-count');
    element.textContent = String(count);
    element.title = count + ' user(s) entangled';
  }

  function setParticipants(users, emptyText) {
    const list = Array.isArray(users) ? users.map(String) : [];
    $('cp-participants').textContent = list.length ? list.join(', ') : emptyText;
  }

  function purgeMinutesFrom(value) {
    return Number.isSafeInteger(value) && value > 0 ? value : DEFAULT_PURGE_MINUTES;
  }

  // ---------------------------------------------------------------------------
  // Screens and status line
  // ---------------------------------------------------------------------------
  function setStatus(text, colour) {
    const status = $('crypto-status');
    status.textContent = text;
    status.style.color = colour || '';
  }

  function chatShowing() {
    return $('main-layout').style.display === 'flex';
  }

  function showChatScreen() {
    $('login-screen').style.display = 'none';
    $('main-layout').style.display = 'flex';
    $('display-name').textContent = username;
  }

  function showChat() {
    showChatScreen();
    renderFriends();
    if (window.innerWidth > NARROW_WIDTH) $('msg-input').focus();
  }

  function showLoginScreen() {
    closeVerifyPopover();
    $('main-layout').style.display = 'none';
    $('login-screen').style.display = '';
  }

  // Leaves the room view: nothing of the old room is drawn or decrypted afterwards.
  function leaveRoomView() {
    viewGeneration += 1;
    clearTimeout(joinTimer);
    currentRoomId = '';
    clearMessages();
    showLoginScreen();
    stopPurgeCountdown();
    resetRatchet();
    hideReconnectBanner();
  }

  function signOut() {
    clearSavedSession();
    removeLocal(STORE.codename);
    username = '';
    leaveRoomView();
  }

  // ---------------------------------------------------------------------------
  // Relay connection
  // ---------------------------------------------------------------------------
  // WebSocket only: long-polling proved unreliable through tunnels.
  const CONNECTION_OPTIONS = {
    transports: ['websocket'],
    upgrade: false,
    reconnection: true,
    reconnectionAttempts: Infinity,
    reconnectionDelay: 1000,
    reconnectionDelayMax: 5000,
    timeout: 20000,
  };

  // Stand-in when the relay's client library did not load: the page stays usable and says why.
  function unavailableSocket() {
    const noop = () => {};
    return { connected: false, on: noop, once: noop, off: noop, emit: noop, connect: noop, disconnect: noop, io: { on: noop } };
  }

  const socket = typeof window.io === 'function' ? window.io(CONNECTION_OPTIONS) : unavailableSocket();
  if (typeof window.io !== 'function') {
    console.warn('Socket.IO client library missing; the relay is unreachable.');
  }

  // Starts a connection attempt now, also while the library waits out its reconnection delay
  // (a plain connect() would leave that wait running).
  function connectNow() {
    if (socket.connected) return;
    socket.disconnect();
    socket.connect();
  }

  let reconnectBanner = null;
  function showReconnectBanner() {
    if (!reconnectBanner) {
      reconnectBanner = document.createElement('div');
      reconnectBanner.id = 'reconnect-banner';
      reconnectBanner.className = 'reconnect-banner';
      reconnectBanner.setAttribute('role', 'status');
      reconnectBanner.textContent = 'Reconnecting to quantum relay...';
      reconnectBanner.addEventListener('click', connectNow);
      document.body.appendChild(reconnectBanner);
    }
    reconnectBanner.style.display = 'block';
  }
  function hideReconnectBanner() {
    if (reconnectBanner) reconnectBanner.style.display = 'none';
  }

  function sendJoin(user, room, purge) {
    socket.emit('join_room', { roomId: room, username: user, purgeMinutes: purge });
  }

  // Restore after a reload: the saved session names the room, the fragment holds its secret.
  // Without a usable secret the room could not be read, so the page returns to the login screen.
  let restoring = null;
  function restoreSession(saved) {
    if (restoring) return restoring;
    restoring = (async () => {
      const secret = fragmentSecret();
      try {
        if (!secret) throw new Error('the address holds no room secret');
        if (!hasWebCrypto()) throw new Error('Crypto not available');
        username = saved.user;
        await setupRoomKeys(secret, saved.user);
      } catch (e) {
        console.warn('Saved session not restored:', e.message);
        clearSavedSession();
        leaveRoomView();
        setStatus('Could not restore the room: ' + e.message + '. Sign in and join again.', PINK);
        return;
      }
      // The fragment's room wins: a contact chosen before the reload put its secret there.
      currentPurgeMinutes = saved.purge;
      saveSession(saved.user, currentRoomId, saved.purge);
      if (socket.connected) sendJoin(saved.user, currentRoomId, saved.purge);
      if (!chatShowing()) showChatScreen();
    })().finally(() => { restoring = null; });
    return restoring;
  }

  function rejoinOnConnect() {
    const saved = readSavedSession();
    if (!saved) return;
    if (!encHKDF || !currentRoomId || saved.room !== currentRoomId || !ratchet.sendKey) {
      restoreSession(saved);
      return;
    }
    username = saved.user;
    currentPurgeMinutes = saved.purge;
    sendJoin(saved.user, saved.room, saved.purge);
    if (!chatShowing()) showChatScreen();
  }

  socket.on('connect', () => {
    hideReconnectBanner();
    rejoinOnConnect();
  });
  socket.io.on('reconnect', hideReconnectBanner);

  socket.on('disconnect', (reason) => {
    const roomSaved = !!readSession(STORE.sessionRoom);
    if (reason === 'io server disconnect' && roomSaved) {
      addSystemMessage('Server closed the connection. Tap the reconnect banner to retry.');
    }
    if (roomSaved) showReconnectBanner();
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && !socket.connected && readSession(STORE.sessionRoom)) connectNow();
  });

  // Room events are ignored unless this page is in a room (after sign-out the relay still
  // counts the connection as a member until it joins elsewhere).
  function inRoom() {
    return currentRoomId !== '';
  }

  socket.on('room_joined', (data) => {
    if (!inRoom()) return;
    const payload = data || {};
    clearTimeout(joinTimer);
    currentPurgeMinutes = purgeMinutesFrom(payload.purgeMinutes);
    updatePurgeDisplay(currentPurgeMinutes);
    updateUserCount(payload.users);
    setParticipants(payload.users, 'You');
    showChat();
    startPurgeCountdown();
  });

  socket.on('chat_history', (records) => {
    if (!inRoom()) return;
    const list = Array.isArray(records) ? records : [];
    queueRender(async (current) => {
      clearMessages();
      for (const record of list) {
        if (!current()) return;
        await renderIncomingMessage(record, false);
      }
      scrollToBottom();
    });
  });

  socket.on('new_message', (record) => {
    if (!inRoom()) return;
    queueRender(() => renderIncomingMessage(record, true));
  });

  socket.on('user_joined', (data) => {
    if (!inRoom()) return;
    const payload = data || {};
    updateUserCount(payload.users);
    setParticipants(payload.users, '');
    addSystemMessage(String(payload.username) + ' entangled with channel');
  });

  socket.on('user_left', (data) => {
    if (!inRoom()) return;
    const payload = data || {};
    updateUserCount(payload.users);
    setParticipants(payload.users, 'None');
    addSystemMessage(String(payload.username) + ' decoherent');
  });

  socket.on('purge_updated', (data) => {
    if (!inRoom()) return;
    currentPurgeMinutes = purgeMinutesFrom(data && data.purgeMinutes);
    updatePurgeDisplay(currentPurgeMinutes);
    addSystemMessage('Purge timer set to ' + formatPurgeTime(currentPurgeMinutes));
    startPurgeCountdown();
  });

  socket.on('bubble_popped', (data) => {
    if (!inRoom() || !data) return;
    popBubbleById(data.messageId);
  });

  socket.on('auto_purge', (data) => {
    if (!inRoom() || !data || !Array.isArray(data.messageIds)) return;
    data.messageIds.forEach((id, i) => {
      setTimeout(() => popBubbleById(id), i * PURGE_STAGGER_MS);
    });
  });

  socket.on('pop_error', (data) => {
    const payload = data || {};
    console.warn('Pop refused for message', payload.messageId, ':', payload.error);
  });

  socket.on('rate_limited', (data) => {
    const event = data && data.event ? String(data.event) : 'action';
    addSystemMessage('Slow down — ' + event + ' rate-limited. Try again in a moment.');
  });

  // The relay refused a message or a purge change: say so instead of failing silently.
  for (const refusal of ['message_error', 'purge_error']) {
    socket.on(refusal, (data) => {
      if (!inRoom()) return;
      const payload = data || {};
      console.warn(refusal + ':', payload.error);
      if (payload.message) addSystemMessage(String(payload.message));
    });
  }

  // A join the relay refuses: its reason goes to the login status line, and the saved session
  // is dropped so that no later connection retries it.
  socket.on('join_error', (data) => {
    const payload = data || {};
    const message = payload.message ? String(payload.message) : 'Join refused: ' + String(payload.error || 'unknown');
    clearSavedSession();
    leaveRoomView();
    setStatus(message, PINK);
  });

  // ---------------------------------------------------------------------------
  // Account step: sign in, create an account, or claim a legacy codename
  // ---------------------------------------------------------------------------
  const NEW_ACCOUNT_SUFFIX = " doesn't exist yet — create a new account with this password? (You'll see a one-time recovery code — save it!)";
  const LEGACY_CLAIM_SUFFIX = " is a legacy codename that pre-dates passwords. Set this password now to claim it permanently? (You'll see a one-time recovery code — save it!)";

  // POSTs JSON with same-origin credentials (the service sets the session cookie) and reads the
  // answer as JSON. An answer that is not JSON rejects with the parse error.
  async function postAuth(path, body) {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      cache: 'no-store',
      body: JSON.stringify(body),
    });
    const data = await response.json();
    const fields = data && typeof data === 'object' ? data : {};
    return { status: response.status, ok: response.ok && fields.ok === true, data: fields };
  }

  function authFailureText(data) {
    if (typeof data.message === 'string' && data.message) return data.message;
    return 'Auth failed: ' + (data.error ? String(data.error) : 'unknown');
  }

  // Resolves to the canonical codename, or null when the step ended with a text in the status line.
  async function runAccountStep() {
    const codenameInput = $('username-input');
    const passwordInput = $('password-input');
    const confirmInput = $('password-confirm-input');
    const typed = codenameInput.value.trim();
    if (!typed) {
      codenameInput.focus();
      return null;
    }
    setStatus('Authenticating…');
    const password = passwordInput.value;
    const confirmation = confirmInput ? confirmInput.value : '';
    if (password.length < 8) {
      setStatus('Password required (min 8 characters).', PINK);
      passwordInput.focus();
      return null;
    }
    if (confirmation && confirmation !== password) {
      setStatus('Passwords don’t match.', PINK);
      confirmInput.focus();
      return null;
    }
    try {
      let answer = await postAuth('/api/auth/login', { codename: typed, password });
      let recoveryCode = null;
      if (answer.status === 409 && answer.data.error === 'legacy_setup_required') {
        if (!window.confirm('"' + typed + '"' + LEGACY_CLAIM_SUFFIX)) {
          setStatus('Cancelled.', PINK);
          return null;
        }
        answer = await postAuth('/api/auth/set-password', { codename: typed, password });
        if (answer.ok && answer.data.recovery_code) recoveryCode = String(answer.data.recovery_code);
      } else if (answer.status === 401 && answer.data.error === 'invalid_credentials') {
        if (!confirmation || confirmation !== password) {
          setStatus('Confirm-password required for new accounts. Re-type your password in the second box.', PINK);
          if (confirmInput) confirmInput.focus();
          return null;
        }
        if (!window.confirm('Codename "' + typed + '"' + NEW_ACCOUNT_SUFFIX)) {
          setStatus('Login failed — wrong password, or the codename is taken by another account.', PINK);
          return null;
        }
        answer = await postAuth('/api/auth/signup', { codename: typed, password });
        if (answer.ok && answer.data.recovery_code) recoveryCode = String(answer.data.recovery_code);
      }
      if (!answer.ok) {
        setStatus(authFailureText(answer.data), PINK);
        return null;
      }
      const canonical = typeof answer.data.codename === 'string' && answer.data.codename ? answer.data.codename : typed;
      if (recoveryCode) await showRecoveryCode(recoveryCode, canonical);
      return canonical;
    } catch (e) {
      setStatus('Could not reach the auth service: ' + ((e && e.message) || String(e)), PINK);
      return null;
    }
  }

  // ---------------------------------------------------------------------------
  // Clipboard
  // ---------------------------------------------------------------------------
  // Rejects when the browser refuses (no permission, insecure page, no clipboard interface).
  async function writeClipboard(text) {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') {
      throw new Error('Clipboard unavailable');
    }
    await navigator.clipboard.writeText(text);
  }

  // Shows `text` on a button for `ms`, then its resting label; a new flash restarts the time.
  const labelTimers = new WeakMap();
  function flashButtonLabel(button, text, restingLabel, ms) {
    clearTimeout(labelTimers.get(button));
    button.textContent = text;
    labelTimers.set(button, setTimeout(() => { button.textContent = restingLabel; }, ms));
  }

  // ---------------------------------------------------------------------------
  // Recovery-code display modal
  // ---------------------------------------------------------------------------
  const RECOVERY_AUTOCOPY_DELAY_MS = 100;
  const DOWNLOAD_RELEASE_MS = 1000;

  function recoveryFileName(codename) {
    const safe = String(codename || '').replace(/[^A-Za-z0-9_-]/g, '_');
    return 'vortell-recovery-' + (safe || 'vortell') + '.txt';
  }

  function recoveryFileText(code, codename) {
    return [
      'Vortell Chat — Recovery Code',
      '='.repeat(30),
      'Codename: ' + codename,
      'Recovery code: ' + code,
      'Created: ' + new Date().toISOString(),
      '',
      'KEEP THIS FILE SAFE.',
      'If you forget your password, the recovery code is the ONLY way back in.',
      'If you also lose this code, the account is gone forever.',
    ].map((line) => line + '\n').join('');
  }

  function offerDownload(fileName, text) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    setTimeout(() => {
      link.remove();
      URL.revokeObjectURL(url);
    }, DOWNLOAD_RELEASE_MS);
  }

  function setContinueEnabled(button, enabled) {
    button.disabled = !enabled;
    button.style.opacity = enabled ? '1' : '0.4';
    button.style.cursor = enabled ? 'pointer' : 'not-allowed';
  }

  // Shows a freshly issued recovery code once; resolves when the user has ticked the box and
  // pressed continue. There is deliberately no other way out.
  function showRecoveryCode(code, codename) {
    const overlay = $('recovery-display-overlay');
    const field = $('recovery-display-code');
    if (!overlay || !field) {
      writeClipboard(code).catch(() => {});
      window.prompt('SAVE THIS RECOVERY CODE — click in the field below, Cmd+A then Cmd+C to copy. We cannot retrieve it for you. Losing it + your password = losing the account.', code);
      return Promise.resolve();
    }
    const ack = $('recovery-ack');
    const copyButton = $('recovery-copy-btn');
    const downloadButton = $('recovery-download-btn');
    const continueButton = $('recovery-continue-btn');
    const status = $('recovery-copy-status');
    const say = (text, colour) => {
      status.textContent = text;
      status.style.color = colour;
    };

    field.value = code;
    ack.checked = false;
    setContinueEnabled(continueButton, false);
    say('', '');
    overlay.hidden = false;

    setTimeout(() => {
      if (overlay.hidden) return;
      field.focus();
      field.select();
      writeClipboard(code)
        .then(() => say('✓ Auto-copied to clipboard. Paste it (Cmd+V) into a password manager NOW.', GREEN))
        .catch(() => {});
    }, RECOVERY_AUTOCOPY_DELAY_MS);

    return new Promise((resolve) => {
      const onCopy = async () => {
        try {
          await writeClipboard(code);
          say('✓ Copied to clipboard. Paste it into a password manager NOW.', GREEN);
        } catch {
          field.focus();
          field.select();
          let copied = false;
          try { copied = document.execCommand('copy'); } catch { copied = false; }
          if (copied) say('✓ Copied (legacy). Paste into a password manager.', GREEN);
          else say('Auto-copy blocked. Select the code manually + Cmd+C.', PINK);
        }
      };
      const onDownload = () => {
        offerDownload(recoveryFileName(codename), recoveryFileText(code, codename));
        say('✓ File downloaded. Store it like a password — somewhere only you can find it.', GREEN);
      };
      const onAck = () => setContinueEnabled(continueButton, ack.checked);
      const onContinue = () => {
        if (!ack.checked) return;
        overlay.hidden = true;
        field.value = '';
        copyButton.removeEventListener('click', onCopy);
        downloadButton.removeEventListener('click', onDownload);
        ack.removeEventListener('change', onAck);
        continueButton.removeEventListener('click', onContinue);
        resolve();
      };
      copyButton.addEventListener('click', onCopy);
      downloadButton.addEventListener('click', onDownload);
      ack.addEventListener('change', onAck);
      continueButton.addEventListener('click', onContinue);
    });
  }

  // ---------------------------------------------------------------------------
  // Forgot-password dialog
  // ---------------------------------------------------------------------------
  let recoverInProgress = false;

  function setRecoverStatus(text, colour) {
    const status = $('recover-status');
    status.textContent = text;
    status.style.color = colour || '';
  }

  function openRecoverDialog(event) {
    if (event) event.preventDefault();
    const typed = $('username-input').value.trim();
    if (typed) $('recover-codename').value = typed;
    $('recover-overlay').hidden = false;
    $('recover-codename').focus();
  }

  function closeRecoverDialog() {
    $('recover-overlay').hidden = true;
  }

  async function submitRecovery(event) {
    if (event) event.preventDefault();
    if (recoverInProgress) return;
    setRecoverStatus('');
    const codename = $('recover-codename').value.trim();
    const code = $('recover-code').value.trim();
    const newPassword = $('recover-new-password').value;
    const newConfirm = $('recover-new-confirm').value;
    const refuse = (text, field) => {
      setRecoverStatus(text, PINK);
      $(field).focus();
    };
    if (!codename) return refuse('Codename required.', 'recover-codename');
    if (!code) return refuse('Recovery code required.', 'recover-code');
    if (newPassword.length < 8) return refuse('New password must be at least 8 characters.', 'recover-new-password');
    if (newConfirm !== newPassword) return refuse('New passwords don’t match.', 'recover-new-confirm');

    recoverInProgress = true;
    const submit = $('recover-submit-btn');
    submit.disabled = true;
    try {
      setRecoverStatus('Verifying recovery code…');
      let answer;
      try {
        answer = await postAuth('/api/auth/recover', { codename, recovery_code: code, new_password: newPassword });
      } catch (e) {
        setRecoverStatus('Could not reach the recover service: ' + ((e && e.message) || String(e)), PINK);
        return;
      }
      if (!answer.ok || !answer.data.new_recovery_code) {
        const data = answer.data;
        setRecoverStatus(data.message ? String(data.message) : data.error ? String(data.error) : 'Recovery failed.', PINK);
        return;
      }
      const canonical = typeof answer.data.codename === 'string' && answer.data.codename ? answer.data.codename : codename;
      await showRecoveryCode(String(answer.data.new_recovery_code), canonical);
      $('username-input').value = canonical;
      $('password-input').value = newPassword;
      // The old code no longer works and the new password now sits in the login card.
      $('recover-code').value = '';
      $('recover-new-password').value = '';
      $('recover-new-confirm').value = '';
      closeRecoverDialog();
      setRecoverStatus('');
    } finally {
      recoverInProgress = false;
      submit.disabled = false;
    }
  }

  function wireRecoverDialog() {
    const overlay = $('recover-overlay');
    if (!overlay) return;
    $('forgot-password-link').addEventListener('click', openRecoverDialog);
    $('recover-close').addEventListener('click', closeRecoverDialog);
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) closeRecoverDialog();
    });
    $('recover-form').addEventListener('submit', submitRecovery);
    // The code field selects the whole code on a click.
    const codeField = $('recovery-display-code');
    if (codeField) codeField.addEventListener('click', () => codeField.select());
  }

  // ---------------------------------------------------------------------------
  // Onboarding panel
  // ---------------------------------------------------------------------------
  const ONBOARDED_KEY = 'vtc-onboarded';

  function setOnboardState(expanded) {
    const panel = $('onboard-panel');
    if (!panel) return;
    panel.dataset.state = expanded ? 'expanded' : 'collapsed';
    $('onboard-toggle').setAttribute('aria-expanded', expanded ? 'true' : 'false');
  }

  function wireOnboarding() {
    const panel = $('onboard-panel');
    if (!panel) return;
    if (readLocal(ONBOARDED_KEY) === '1') setOnboardState(false);
    $('onboard-toggle').addEventListener('click', () => setOnboardState(panel.dataset.state !== 'expanded'));
    $('onboard-dismiss').addEventListener('click', (event) => {
      event.stopPropagation();
      setOnboardState(false);
      try { localStorage.setItem(ONBOARDED_KEY, '1'); } catch { /* stays expanded next time */ }
    });
  }

  // ---------------------------------------------------------------------------
  // Join flow
  // ---------------------------------------------------------------------------
  let joinTimer = null;
  let joinInProgress = false;

  // The relay admits a join for the codename signed in when the connection was made, so after a
  // sign-in the connection is made again to carry the new session cookie.
  function reconnectWithSession() {
    if (!socket.connected) {
      socket.connect();
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        socket.off('connect', done);
        resolve();
      };
      const timer = setTimeout(done, 5000);
      socket.on('connect', done);
      socket.disconnect();
      socket.connect();
    });
  }

  async function joinFlow(canonical) {
    applyPastedLink();
    username = canonical;
    writeLocal(STORE.codename, canonical);
    try {
      await initCrypto();
    } catch (e) {
      setStatus('Quantum decoherence: ' + ((e && e.message) || String(e)), PINK);
      return;
    }
    const purge = parseInt($('purge-select').value, 10);
    const purgeMinutes = Number.isNaN(purge) ? DEFAULT_PURGE_MINUTES : purge;
    currentPurgeMinutes = purgeMinutes;
    setStatus('Entangling with relay...');
    saveSession(canonical, currentRoomId, purgeMinutes);
    if (socket.connected) sendJoin(canonical, currentRoomId, purgeMinutes);
    else socket.connect(); // the rejoin on connect sends the join
    clearTimeout(joinTimer);
    joinTimer = setTimeout(() => {
      if (!chatShowing()) setStatus('Entanglement timeout. Check quantum relay.', PINK);
    }, JOIN_TIMEOUT_MS);
  }

  async function onJoinButton() {
    if (joinInProgress) return;
    joinInProgress = true;
    const button = $('join-btn');
    button.disabled = true;
    try {
      const canonical = await runAccountStep();
      if (!canonical) return;
      await reconnectWithSession();
      await joinFlow(canonical);
    } catch (e) {
      console.warn('Join failed:', e);
      setStatus('Quantum decoherence: ' + ((e && e.message) || String(e)), PINK);
    } finally {
      joinInProgress = false;
      button.disabled = false;
    }
  }

  // ---------------------------------------------------------------------------
  // Contacts and sharing
  // ---------------------------------------------------------------------------
  // The contact list lives only in this browser. Each contact may own a room secret, created on
  // first use and never changed, so the same contact always leads to the same room.
  const FRIENDS_KEY = 'vtglobe_friends';
  const COPY_CONFIRM_MS = 2000;

  function loadFriends() {
    try {
      const list = JSON.parse(readLocal(FRIENDS_KEY));
      if (!Array.isArray(list)) return [];
      return list
        .filter((entry) => entry && typeof entry === 'object' && typeof entry.name === 'string')
        .map((entry) => ({ name: entry.name, key: typeof entry.key === 'string' && entry.key ? entry.key : null }));
    } catch {
      return [];
    }
  }

  let friends = loadFriends();

  function saveFriends() {
    writeLocal(FRIENDS_KEY, JSON.stringify(friends));
  }

  // One key per contact even when LINK is pressed again while the first key is being made.
  const pendingContactKeys = new WeakMap();
  function ensureContactKey(friend) {
    if (friend.key) return Promise.resolve(friend.key);
    if (!pendingContactKeys.has(friend)) {
      pendingContactKeys.set(friend, generateKeyString().then((key) => {
        pendingContactKeys.delete(friend);
        if (!friend.key) {
          friend.key = key;
          saveFriends();
        }
        return friend.key;
      }, (e) => {
        pendingContactKeys.delete(friend);
        throw e;
      }));
    }
    return pendingContactKeys.get(friend);
  }

  async function copyContactLink(friend, button) {
    let link;
    try {
      link = localShareUrl(await ensureContactKey(friend));
    } catch (e) {
      console.warn('Contact room could not be created:', e.message);
      return;
    }
    try {
      await writeClipboard(link);
      flashButtonLabel(button, 'COPIED!', 'LINK', COPY_CONFIRM_MS);
    } catch {
      // refused clipboard: the button keeps its label
    }
  }

  // Opens the contact's room: its secret goes into the address and the page starts again.
  async function openContactRoom(friend) {
    try {
      setFragment(await ensureContactKey(friend));
    } catch (e) {
      console.warn('Contact room could not be created:', e.message);
      return;
    }
    location.reload();
  }

  function renderFriends() {
    const list = $('friend-list');
    if (!list) return;
    const items = friends.map((friend) => {
      const item = document.createElement('div');
      item.className = 'friend-item';
      item.tabIndex = 0;
      item.setAttribute('role', 'button');
      const name = document.createElement('span');
      name.className = 'friend-name';
      name.textContent = friend.name;
      const link = document.createElement('button');
      link.type = 'button';
      link.className = 'copy-friend-link';
      link.textContent = 'LINK';
      link.title = 'Copy the link to this contact’s room';
      link.addEventListener('click', (event) => {
        event.stopPropagation();
        copyContactLink(friend, link);
      });
      item.addEventListener('click', () => openContactRoom(friend));
      item.addEventListener('keydown', (event) => {
        if (event.target === item && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          openContactRoom(friend);
        }
      });
      item.append(name, link);
      return item;
    });
    list.replaceChildren(...items);
  }

  function addFriend() {
    const answer = window.prompt('Enter contact codename:');
    if (typeof answer !== 'string' || !answer.trim()) return;
    friends.push({ name: answer, key: null });
    saveFriends();
    renderFriends();
  }

  // Another tab changed the list: take its version, so that this tab's next save does not
  // overwrite contacts or room keys created there.
  function onFriendsChangedElsewhere(event) {
    if (event.key !== FRIENDS_KEY && event.key !== null) return;
    friends = loadFriends();
    renderFriends();
  }

  async function copyShareField(button, confirmation, restingLabel) {
    const field = $('share-link');
    try {
      await writeClipboard(field ? field.value : '');
      flashButtonLabel(button, confirmation, restingLabel, COPY_CONFIRM_MS);
    } catch {
      // refused clipboard: the button keeps its label
    }
  }

  // On narrow windows the sidebar slides in over the chat area, below the header, so that the
  // ☰ button stays reachable to close it again.
  function toggleSidebar() {
    const sidebar = $('sidebar');
    const header = document.querySelector('.chat-header');
    if (header) sidebar.style.top = Math.max(0, Math.round(header.getBoundingClientRect().bottom)) + 'px';
    const open = sidebar.classList.toggle('open');
    $('toggle-sidebar').setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function wireContactsAndSharing() {
    if ($('add-friend-btn')) $('add-friend-btn').addEventListener('click', addFriend);
    if ($('toggle-sidebar')) $('toggle-sidebar').addEventListener('click', toggleSidebar);
    const copyButton = $('copy-link-btn');
    if (copyButton) copyButton.addEventListener('click', () => copyShareField(copyButton, 'COPIED!', 'COPY'));
    const shareButton = $('share-link-btn');
    if (shareButton) shareButton.addEventListener('click', () => copyShareField(shareButton, 'COPIED', 'SHARE'));
    const field = $('share-link');
    if (field) field.addEventListener('click', () => field.select());
    window.addEventListener('storage', onFriendsChangedElsewhere);
  }

  // ---------------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------------
  async function onChatSubmit(event) {
    event.preventDefault();
    const input = $('msg-input');
    const text = input.value.trim();
    if (!text) return;
    let envelope;
    try {
      envelope = await encryptText(text);
    } catch (e) {
      console.warn('Message not sent:', e.message);
      return; // the text stays in the input
    }
    socket.emit('chat_message', { text: envelope });
    if (input.value.trim() === text) input.value = '';
    input.focus();
  }

  function pressJoinOnEnter(event) {
    if (event.key === 'Enter') {
      event.preventDefault();
      $('join-btn').click();
    }
  }

  $('join-btn').addEventListener('click', onJoinButton);
  $('username-input').addEventListener('keydown', pressJoinOnEnter);
  $('link-input').addEventListener('keydown', pressJoinOnEnter);
  $('chat-form').addEventListener('submit', onChatSubmit);
  $('logout-btn').addEventListener('click', signOut);
  $('crypto-panel-btn').addEventListener('click', toggleCryptoPanel);
  $('vtsec-badge').addEventListener('click', toggleCryptoPanel);
  $('cp-purge-select').addEventListener('change', (event) => {
    const minutes = parseInt(event.target.value, 10);
    if (!Number.isNaN(minutes)) socket.emit('update_purge', { purgeMinutes: minutes });
  });
  const shareLinkType = $('share-link-type');
  if (shareLinkType) shareLinkType.addEventListener('change', onShareLinkTypeChange);
  wireRecoverDialog();
  wireOnboarding();
  wireContactsAndSharing();

  // ---------------------------------------------------------------------------
  // Page load
  // ---------------------------------------------------------------------------
  $('username-input').value = username;
  fetchTunnelUrl();
  const host = location.hostname;
  if (location.protocol === 'http:' && host !== 'localhost' && host !== '127.0.0.1') {
    location.href = 'https:' + location.href.slice('http:'.length);
  }
  // The offline worker serves the page's files when the network is gone; without it the page
  // simply needs the network.
  if ('serviceWorker' in navigator && location.protocol === 'https:') {
    navigator.serviceWorker.register('/sw.js').catch(() => {});
  }

  // A saved session (a reload while in a room) goes straight back to the chat screen: the keys
  // come from the address's secret at once, and the join follows as soon as the relay connects.
  const savedAtLoad = readSavedSession();
  if (savedAtLoad) {
    if (fragmentSecret()) $('login-screen').style.display = 'none';
    restoreSession(savedAtLoad);
  }

  // ---------------------------------------------------------------------------
  // Extension object
  // ---------------------------------------------------------------------------
  // No member holds key material: a member holding the base key would let any script running on
  // the page read it and decrypt the whole chat, and modules do not need raw keys because
  // encryptText / decryptText keep the key inside the client.
  const VT = Object.create(Object.prototype, {
    socket: { get: () => socket, enumerable: true },
    username: { get: () => username, enumerable: true },
    currentRoomId: { get: () => currentRoomId, enumerable: true },
    encryptText: { value: encryptText, enumerable: true },
    decryptText: { value: decryptText, enumerable: true },
    addBubbleToDOM: { value: addBubbleToDOM, enumerable: true },
    addSystemMessage: { value: addSystemMessage, enumerable: true },
    scrollToBottom: { value: scrollToBottom, enumerable: true },
    renderIncomingMessage: { value: renderIncomingMessage, enumerable: true },
    messagesContainer: { value: messagesContainer, enumerable: true },
    renderers: { value: renderers, enumerable: true },
    registerRenderer: { value: registerRenderer, enumerable: true },
    popBubble: { value: popBubble, enumerable: true },
    spawnParticles: { value: spawnParticles, enumerable: true },
    playPopSound: { value: playPopSound, enumerable: true },
  });
  Object.freeze(VT);
  Object.defineProperty(window, 'VT', { value: VT, enumerable: true });
})();
