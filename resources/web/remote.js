(function () {
  'use strict';

  // The server applies its own speed-dependent gain, so the pad sends finger travel as it is.
  const POINTER_GAIN = 1.0;
  // 30 px of two-finger travel make one wheel notch (120).
  const SCROLL_UNITS_PER_PX = 4;
  const TAP_MAX_MS = 250;
  const TAP_SLOP_PX = 10;
  const HOLD_MS = 400;
  const REPEAT_DELAY_MS = 450;
  const REPEAT_EVERY_MS = 90;
  const DOUBLE_TAP_MS = 300;
  const MAX_ZOOM = 8;
  const RECONNECT_MS = [500, 1000, 2000, 4000, 5000];
  const COOLDOWN_MS = 60000;
  // Long pastes go out in pieces so no single line grows without bound.
  const MAX_TEXT_UNITS = 256;

  const MOD_ORDER = ['CTRL', 'ALT', 'SHIFT', 'WIN'];
  // Only these names combine with modifiers on the PC; anything else in a combo is dropped there,
  // which would leave a bare modifier tap (Alt opens menus, Super the start menu).
  const COMBO_KEYS = new Set(['ESC', 'TAB', 'ENTER', 'SPACE', 'BACKSPACE', 'DELETE', 'INSERT',
    'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12']);
  const HARDWARE_KEYS = {
    Escape: 'ESC', Delete: 'DELETE', Home: 'HOME', End: 'END', PageUp: 'PAGEUP', PageDown: 'PAGEDOWN',
    ArrowUp: 'UP', ArrowDown: 'DOWN', ArrowLeft: 'LEFT', ArrowRight: 'RIGHT',
    F1: 'F1', F2: 'F2', F3: 'F3', F4: 'F4', F5: 'F5', F6: 'F6',
    F7: 'F7', F8: 'F8', F9: 'F9', F10: 'F10', F11: 'F11', F12: 'F12',
  };

  const stats = {
    framesDrawn: 0,
    lastFrameWidth: 0,
    lastFrameHeight: 0,
    lastFrameKind: '', // 'jpeg' or 'h264'
    videoCodec: '',    // what this browser decodes and offered the PC; '' for JPEG only
    videoDecodedIn: '', // 'worker' or 'page', once H.264 frames came
    connected: false,
    ready: false,
    greeted: false,
    // 'WebSocket' or 'HTTPS' while a link is open.
    transport: '',
    // Where the page stands: connecting, waiting, ready, lost, busy, refused, renewed, stale,
    // cooldown, unpaired.
    state: '',
  };
  window.remoteStats = stats;

  const $ = (id) => document.getElementById(id);
  const statusBox = $('status');
  const statusText = $('status-text');
  const notice = $('notice');
  const noticeText = $('notice-text');
  const retryButton = $('retry');

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const now = () => performance.now();

  function setStatus(state, text) {
    statusBox.dataset.state = state;
    statusText.textContent = text;
  }

  function showNotice(text, withRetry) {
    noticeText.textContent = text;
    retryButton.hidden = !withRetry;
    notice.hidden = false;
  }

  // ---------------------------------------------------------------- link

  const link = {
    // The open transport: a WebSocket, or HTTPS requests where WebSockets cannot open.
    channel: null,
    attempt: 0,
    timer: 0,
    // 'auto' reconnects by itself; 'cooldown' waits out the server's rate limit; 'stopped' needs the user.
    mode: 'auto',
    // Set once a WebSocket could not open: the page then keeps to HTTPS requests.
    fallback: false,
    // The PC has greeted this phone but its user has not answered for it yet.
    awaitingAnswer: false,
  };

  // Close codes the server tells its endings by.
  const CLOSE = {
    WRONG_SECRET: 4001,
    CLOSED: 4003,
    REFUSED: 4004,
    PLACE_TAKEN: 4009,
    RENEWED: 4010,
    TOO_MANY_TRIES: 4029,
  };

  function connect() {
    clearTimeout(link.timer);
    link.timer = 0;
    if (link.channel) {
      const old = link.channel;
      link.channel = null;
      old.close();
    }
    stats.connected = false;
    stats.ready = false;
    stats.greeted = false;
    stats.transport = '';
    stats.state = 'connecting';
    link.awaitingAnswer = false;
    const key = pairing.secret();
    if (!key) {
      link.mode = 'stopped';
      stats.state = 'unpaired';
      setStatus('bad', 'Not paired');
      showNotice('Open this page from the QR code on the PC', false);
      return;
    }
    link.mode = 'auto';
    notice.hidden = true;
    setStatus('wait', 'Connecting…');
    let channel = null;
    const events = {
      opened() {
        if (channel !== link.channel) return;
        stats.connected = true;
        stats.transport = channel.name;
        channel.send('CLIENT_HELLO');
        setStatus('wait', 'Waiting for the PC…');
      },
      text(text) {
        if (channel !== link.channel) return;
        // Anything the server says means the secret was good.
        pairing.keep(key);
        onServerText(text);
      },
      frame(data) {
        if (channel === link.channel) screen.onFrame(data);
      },
      closed(code, beforeAnything) {
        if (channel !== link.channel) return;
        link.channel = null;
        // A WebSocket that never carried a word, and was not turned away by the server itself,
        // did not get through: the same link goes by HTTPS requests instead.
        if (channel.name === 'WebSocket' && beforeAnything && !(code >= 4000 && code < 5000)) {
          link.fallback = true;
          linkDown();
          connect();
          return;
        }
        // Neither way got through: the PC itself is away, and the next try starts with the
        // WebSocket again.
        if (channel.name === 'HTTPS' && beforeAnything) link.fallback = false;
        onClosed(code);
      },
    };
    channel = link.fallback ? openHttpsLink(key, events) : openWebSocketLink(key, events);
    link.channel = channel;
  }

  function onServerText(text) {
    const line = text.trim();
    if (line === 'LINK:WAITING') {
      link.awaitingAnswer = true;
      stats.ready = false;
      showWaiting();
    } else if (line === 'LINK:ALLOWED') {
      link.awaitingAnswer = false;
      if (stats.greeted) becomeReady();
    } else if (line === 'SERVER_READY') {
      stats.greeted = true;
      if (link.awaitingAnswer) showWaiting();
      else becomeReady();
    }
  }

  function showWaiting() {
    stats.state = 'waiting';
    setStatus('wait', 'Waiting for an answer on the PC');
    showNotice('The PC is asking whether to let this phone in. Answer there: touches do nothing until it is allowed.', false);
  }

  // Once allowed, what the user was waiting on starts: the picture comes without leaving the tab.
  function becomeReady() {
    stats.ready = true;
    stats.state = 'ready';
    link.attempt = 0;
    notice.hidden = true;
    setStatus('ok', 'Connected · ' + stats.transport);
    screen.sync();
  }

  function linkDown() {
    stats.connected = false;
    stats.ready = false;
    stats.greeted = false;
    link.awaitingAnswer = false;
    motion.reset();
    pad.reset();
    screen.linkDown();
  }

  function onClosed(code) {
    linkDown();
    if (code === CLOSE.WRONG_SECRET) {
      pairing.forget();
      stop('stale', 'Link no longer valid', 'This link is no longer valid. Scan the QR code on the PC again.', false);
    } else if (code === CLOSE.RENEWED) {
      pairing.forget();
      stop('renewed', 'New code on the PC', 'A new link was made on the PC and this one was replaced. Scan the new QR code on the PC.', false);
    } else if (code === CLOSE.REFUSED) {
      stop('refused', 'Refused on the PC', 'This phone was refused on the PC.', true);
    } else if (code === CLOSE.PLACE_TAKEN) {
      stop('busy', 'Another phone is in control', 'Another phone is in control of the PC. Try again when it leaves.', true);
    } else if (code === CLOSE.TOO_MANY_TRIES) {
      link.mode = 'cooldown';
      stats.state = 'cooldown';
      setStatus('bad', 'Too many tries; wait a minute');
      showNotice('Too many tries; wait a minute', false);
      link.timer = setTimeout(connect, COOLDOWN_MS);
    } else {
      lost();
    }
  }

  function stop(state, status, text, withRetry) {
    link.mode = 'stopped';
    stats.state = state;
    setStatus('bad', status);
    showNotice(text, withRetry);
  }

  function lost() {
    link.mode = 'auto';
    stats.state = 'lost';
    setStatus('bad', 'Link lost — reconnecting…');
    const delay = RECONNECT_MS[Math.min(link.attempt, RECONNECT_MS.length - 1)];
    link.attempt += 1;
    link.timer = setTimeout(connect, delay);
  }

  // Commands before the PC has allowed this phone would only be refused, so they are dropped.
  function send(line) {
    const channel = link.channel;
    if (!channel || !stats.ready) return false;
    return channel.send(line);
  }

  // Discrete commands go after whatever motion is still queued, so a click lands where the pointer went.
  function command(line) {
    motion.flush();
    return send(line);
  }

  // ---------------------------------------------------------------- pairing secret

  // The secret comes in the address's fragment from the QR code. Once the PC has taken it, the
  // page keeps it for its own origin and takes it out of the address, so that history, synced
  // tabs and screenshots do not carry it; a reload still finds it here.
  const pairing = {
    STORE_KEY: 'remote.pairing',

    secret() {
      const fromAddress = location.hash.slice(1);
      if (fromAddress) return fromAddress;
      try {
        return localStorage.getItem(this.STORE_KEY) || '';
      } catch (e) {
        return '';
      }
    },

    keep(key) {
      try {
        localStorage.setItem(this.STORE_KEY, key);
      } catch (e) {
        return; // without storage the secret stays in the address, where a reload finds it
      }
      if (location.hash) history.replaceState(null, '', location.pathname + location.search);
    },

    forget() {
      try {
        localStorage.removeItem(this.STORE_KEY);
      } catch (e) {
        // nothing kept
      }
    },
  };

  // ---------------------------------------------------------------- transports

  // Each transport carries the same link: it proves the secret first, then command lines go up
  // and text lines and JPEG frames come down. `events` hears opened(), text(), frame() and, once,
  // closed(code, beforeAnything).

  const WEBSOCKET_OPEN_MS = 5000;

  function openWebSocketLink(key, events) {
    let ws;
    let heard = false;
    let ended = false;
    let openTimer = 0;
    const end = (code) => {
      if (ended) return;
      ended = true;
      clearTimeout(openTimer);
      events.closed(code, !heard);
    };
    const channel = {
      name: 'WebSocket',
      send(line) {
        if (ws.readyState !== WebSocket.OPEN) return false;
        ws.send(line);
        return true;
      },
      close() {
        ended = true;
        clearTimeout(openTimer);
        ws.close();
      },
    };
    try {
      ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/link');
    } catch (e) {
      ws = { readyState: 3, close() {} };
      setTimeout(() => end(0), 0);
      return channel;
    }
    ws.binaryType = 'arraybuffer';
    // A WebSocket that neither opens nor fails counts as one that failed.
    openTimer = setTimeout(() => {
      ws.close();
      end(0);
    }, WEBSOCKET_OPEN_MS);
    ws.addEventListener('open', () => {
      if (ended) return;
      clearTimeout(openTimer);
      ws.send(key);
      events.opened();
    });
    ws.addEventListener('message', (ev) => {
      if (ended) return;
      heard = true;
      if (typeof ev.data === 'string') events.text(ev.data);
      else events.frame(ev.data);
    });
    ws.addEventListener('close', (ev) => end(ev.code));
    return channel;
  }

  // The down stream's records: a type byte, a 4-byte big-endian length, the payload.
  const RECORD = { SESSION: 1, TEXT: 2, FRAME: 3, CLOSE: 4 };
  const RECORD_HEADER = 5;
  const MAX_RECORD = 32 * 1024 * 1024;

  function recordReader() {
    let buffer = new Uint8Array(0);
    return {
      // The whole records that `chunk` completes, or null once the stream makes no sense.
      push(chunk) {
        const joined = new Uint8Array(buffer.length + chunk.length);
        joined.set(buffer, 0);
        joined.set(chunk, buffer.length);
        const records = [];
        let at = 0;
        while (joined.length - at >= RECORD_HEADER) {
          const view = new DataView(joined.buffer, joined.byteOffset + at, RECORD_HEADER);
          const length = view.getUint32(1);
          if (length > MAX_RECORD) return null;
          if (joined.length - at - RECORD_HEADER < length) break;
          records.push({ type: joined[at], payload: joined.slice(at + RECORD_HEADER, at + RECORD_HEADER + length) });
          at += RECORD_HEADER + length;
        }
        buffer = joined.slice(at);
        return records;
      },
    };
  }

  // While the link is quiet the page still says it is there, or the PC ends the link.
  const HTTPS_KEEPALIVE_MS = 4000;

  function openHttpsLink(key, events) {
    const down = new AbortController();
    const decoder = new TextDecoder();
    let session = '';
    let heard = false;
    let ended = false;
    let queue = [];
    let posting = false;
    let scheduled = false;
    let lastPost = 0;
    let keepAlive = 0;

    const end = (code) => {
      if (ended) return;
      ended = true;
      clearInterval(keepAlive);
      down.abort();
      events.closed(code, !heard);
    };

    // One request up at a time keeps the commands in order; what comes meanwhile goes in the
    // next one, so pointer motion goes at most once a display frame.
    async function post() {
      scheduled = false;
      if (ended || posting || !session) return;
      posting = true;
      const lines = queue;
      queue = [];
      lastPost = now();
      try {
        const reply = await fetch('/link/up', {
          method: 'POST', body: [session].concat(lines).join('\n'), cache: 'no-store',
          headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        });
        if (!reply.ok) throw new Error('refused');
      } catch (e) {
        end(0);
        return;
      }
      posting = false;
      if (queue.length) post();
    }

    function schedule() {
      if (!scheduled) {
        scheduled = true;
        queueMicrotask(post);
      }
    }

    function onRecord(record) {
      if (record.type === RECORD.SESSION) {
        heard = true;
        session = decoder.decode(record.payload);
        keepAlive = setInterval(() => {
          if (!posting && now() - lastPost >= HTTPS_KEEPALIVE_MS) schedule();
        }, HTTPS_KEEPALIVE_MS / 2);
        events.opened();
        schedule();
      } else if (record.type === RECORD.TEXT) {
        heard = true;
        events.text(decoder.decode(record.payload));
      } else if (record.type === RECORD.FRAME) {
        heard = true;
        events.frame(record.payload.buffer);
      } else if (record.type === RECORD.CLOSE) {
        const code = record.payload.length >= 2 ? (record.payload[0] << 8) | record.payload[1] : 0;
        end(code);
      }
    }

    (async () => {
      try {
        const reply = await fetch('/link/down', {
          method: 'POST', body: key, cache: 'no-store', signal: down.signal,
          headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        });
        if (!reply.ok || !reply.body) throw new Error('no stream');
        const reader = reply.body.getReader();
        const records = recordReader();
        while (!ended) {
          const { value, done } = await reader.read();
          if (done) break;
          const complete = records.push(value);
          if (!complete) break;
          for (const record of complete) {
            onRecord(record);
            if (ended) return;
          }
        }
      } catch (e) {
        // the stream ended; so does the link
      }
      end(0);
    })();

    return {
      name: 'HTTPS',
      send(line) {
        if (ended || !session) return false;
        queue.push(line);
        schedule();
        return true;
      },
      close() {
        ended = true;
        clearInterval(keepAlive);
        down.abort();
      },
    };
  }

  // ---------------------------------------------------------------- coalesced motion

  const motion = {
    mx: 0, my: 0, sv: 0, sh: 0, frame: 0,

    move(dx, dy) {
      if (!stats.ready) return;
      this.mx += dx * POINTER_GAIN;
      this.my += dy * POINTER_GAIN;
      this.schedule();
    },

    scroll(vertical, horizontal) {
      if (!stats.ready) return;
      this.sv += vertical;
      this.sh += horizontal;
      this.schedule();
    },

    schedule() {
      if (!this.frame) this.frame = requestAnimationFrame(() => { this.frame = 0; this.flush(); });
    },

    // Whole units go out; the fractions stay behind so slow, careful moves still add up.
    flush() {
      if (this.frame) {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
      }
      const dx = Math.round(this.mx);
      const dy = Math.round(this.my);
      if (dx || dy) {
        this.mx -= dx;
        this.my -= dy;
        send('MOUSE:' + dx + ',' + dy);
      }
      const v = Math.round(this.sv);
      if (v) {
        this.sv -= v;
        send('SCROLL:' + v);
      }
      const h = Math.round(this.sh);
      if (h) {
        this.sh -= h;
        send('HSCROLL:' + h);
      }
    },

    reset() {
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.mx = this.my = this.sv = this.sh = 0;
    },
  };

  // ---------------------------------------------------------------- touchpad

  const padEl = $('pad');

  const pad = {
    touches: new Map(),
    mode: 'idle', // idle | one | drag | two | many
    primary: null,
    started: 0,
    maxTouches: 0,
    moved: false,
    centroid: null,
    holdTimer: 0,

    start(e) {
      e.preventDefault();
      if (this.touches.size === 0) {
        this.mode = 'idle';
        this.started = now();
        this.maxTouches = 0;
        this.moved = false;
      }
      for (const t of e.changedTouches) {
        this.touches.set(t.identifier, { x: t.clientX, y: t.clientY, sx: t.clientX, sy: t.clientY });
      }
      this.maxTouches = Math.max(this.maxTouches, this.touches.size);
      this.centroid = this.touches.size === 2 ? this.currentCentroid() : null;
      if (this.mode === 'drag') return; // more fingers while dragging change nothing
      if (this.touches.size === 1) {
        this.mode = 'one';
        this.primary = e.changedTouches[0].identifier;
        this.armHold();
      } else {
        this.disarmHold();
        this.mode = this.touches.size === 2 ? 'two' : 'many';
      }
    },

    move(e) {
      e.preventDefault();
      let pdx = 0;
      let pdy = 0;
      for (const t of e.changedTouches) {
        const p = this.touches.get(t.identifier);
        if (!p) continue;
        if (t.identifier === this.primary) {
          pdx += t.clientX - p.x;
          pdy += t.clientY - p.y;
        }
        p.x = t.clientX;
        p.y = t.clientY;
        if (Math.hypot(p.x - p.sx, p.y - p.sy) > TAP_SLOP_PX) this.moved = true;
      }
      if (this.mode === 'one' || this.mode === 'drag') {
        if (this.moved) this.disarmHold();
        if (pdx || pdy) motion.move(pdx, pdy);
      } else if (this.mode === 'two' && this.touches.size === 2) {
        const c = this.currentCentroid();
        // Natural scrolling: the content follows the fingers.
        motion.scroll((c.y - this.centroid.y) * SCROLL_UNITS_PER_PX, -(c.x - this.centroid.x) * SCROLL_UNITS_PER_PX);
        this.centroid = c;
      }
    },

    end(e) {
      e.preventDefault();
      for (const t of e.changedTouches) this.touches.delete(t.identifier);
      this.centroid = this.touches.size === 2 ? this.currentCentroid() : null;
      if (this.touches.size > 0) {
        if (this.mode === 'drag' && !this.touches.has(this.primary)) {
          this.primary = this.touches.keys().next().value;
        }
        return;
      }
      this.disarmHold();
      const wasTap = !this.moved && now() - this.started < TAP_MAX_MS;
      if (e.type === 'touchcancel') {
        this.reset(true);
        return;
      }
      if (this.mode === 'drag') {
        command('MOUSE:UP');
      } else if (wasTap && this.mode !== 'idle') {
        command(this.maxTouches === 1 ? 'BTN:LEFT' : this.maxTouches === 2 ? 'BTN:RIGHT' : 'BTN:MIDDLE');
        flash();
      }
      this.reset(false);
    },

    currentCentroid() {
      let x = 0;
      let y = 0;
      for (const p of this.touches.values()) {
        x += p.x;
        y += p.y;
      }
      return { x: x / this.touches.size, y: y / this.touches.size };
    },

    armHold() {
      this.disarmHold();
      this.holdTimer = setTimeout(() => {
        this.holdTimer = 0;
        if (this.mode !== 'one' || this.moved || this.touches.size !== 1) return;
        this.mode = 'drag';
        command('MOUSE:DOWN');
        padEl.classList.add('dragging');
        if (navigator.vibrate) navigator.vibrate(15);
      }, HOLD_MS);
    },

    disarmHold() {
      clearTimeout(this.holdTimer);
      this.holdTimer = 0;
    },

    // A held button must never outlive the gesture, or the PC keeps dragging on its own.
    reset(releaseDrag) {
      if (releaseDrag && this.mode === 'drag') command('MOUSE:UP');
      this.disarmHold();
      this.touches.clear();
      this.mode = 'idle';
      this.primary = null;
      this.centroid = null;
      padEl.classList.remove('dragging');
    },
  };

  function flash() {
    padEl.classList.add('tapped');
    setTimeout(() => padEl.classList.remove('tapped'), 120);
  }

  padEl.addEventListener('touchstart', (e) => pad.start(e), { passive: false });
  padEl.addEventListener('touchmove', (e) => pad.move(e), { passive: false });
  padEl.addEventListener('touchend', (e) => pad.end(e), { passive: false });
  padEl.addEventListener('touchcancel', (e) => pad.end(e), { passive: false });

  // A mouse on the pad (a laptop, a tablet with a trackpad). Touch also raises pointer events,
  // which the touch handlers above already cover.
  const mouse = { down: false, x: 0, y: 0, sx: 0, sy: 0 };
  padEl.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'mouse' || e.button !== 0) return;
    padEl.setPointerCapture(e.pointerId);
    Object.assign(mouse, { down: true, x: e.clientX, y: e.clientY, sx: e.clientX, sy: e.clientY });
  });
  padEl.addEventListener('pointermove', (e) => {
    if (e.pointerType !== 'mouse' || !mouse.down) return;
    motion.move(e.clientX - mouse.x, e.clientY - mouse.y);
    mouse.x = e.clientX;
    mouse.y = e.clientY;
  });
  padEl.addEventListener('pointerup', (e) => {
    if (e.pointerType !== 'mouse' || !mouse.down) return;
    mouse.down = false;
    if (Math.hypot(e.clientX - mouse.sx, e.clientY - mouse.sy) <= TAP_SLOP_PX) command('BTN:LEFT');
  });
  padEl.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    // Some phones raise this for a long press too; that press is a drag, not a right click.
    if (!pad.touches.size) command('BTN:RIGHT');
  });
  padEl.addEventListener('wheel', (e) => {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 400 : 1.2;
    motion.scroll(-e.deltaY * unit, e.deltaX * unit);
  }, { passive: false });

  for (const b of document.querySelectorAll('[data-click]')) {
    b.addEventListener('click', () => command('BTN:' + b.dataset.click));
  }

  // ---------------------------------------------------------------- keys

  const keysView = $('view-keys');
  const typing = $('typing');
  const echo = $('echo');
  const mods = new Set();
  let echoText = '';

  function renderMods() {
    for (const b of keysView.querySelectorAll('[data-mod]')) {
      b.setAttribute('aria-pressed', String(mods.has(b.dataset.mod)));
    }
  }

  function takeMods() {
    const list = MOD_ORDER.filter((m) => mods.has(m));
    mods.clear();
    renderMods();
    return list;
  }

  function noteSent(text) {
    echoText = (echoText + text).slice(-40);
    echo.textContent = echoText;
  }

  function pressKey(name) {
    const held = takeMods();
    if (held.length && COMBO_KEYS.has(name)) {
      command('COMBO:' + held.concat(name).join('+'));
    } else {
      command('KEY:' + name);
    }
  }

  function pressCombo(combo) {
    const parts = combo.split('+');
    const held = takeMods();
    const modifiers = MOD_ORDER.filter((m) => held.includes(m) || parts.includes(m));
    const keys = parts.filter((p) => !MOD_ORDER.includes(p));
    command('COMBO:' + modifiers.concat(keys).join('+'));
  }

  // The PC trims each command line, so a TEXT: line must not start or end with white space;
  // those characters go as keys instead. A pasted tab is a key as well.
  function textCommands(text) {
    const out = [];
    let run = '';
    const flushRun = () => {
      const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(run);
      for (let i = 0; i < m[1].length; i++) out.push('KEY:SPACE');
      if (m[2]) out.push('TEXT:' + m[2]);
      for (let i = 0; i < m[3].length; i++) out.push('KEY:SPACE');
      run = '';
    };
    for (const ch of text) {
      if (ch === '\t') {
        flushRun();
        out.push('KEY:TAB');
      } else if (ch >= ' ' && ch !== '\x7f') {
        run += ch;
        if (run.length >= MAX_TEXT_UNITS) flushRun();
      }
    }
    flushRun();
    return out;
  }

  function comboNameFor(ch) {
    if (/^[a-z0-9]$/i.test(ch)) return ch.toUpperCase();
    return { ' ': 'SPACE', '\t': 'TAB' }[ch] || null;
  }

  function typeText(text) {
    if (mods.size) {
      const first = String.fromCodePoint(text.codePointAt(0));
      const name = comboNameFor(first);
      const held = takeMods();
      if (name) {
        command('COMBO:' + held.concat(name).join('+'));
        text = text.slice(first.length);
      }
    }
    for (const line of textCommands(text)) command(line);
    noteSent(text);
  }

  // The field stays empty between words: what is typed goes to the PC at once, and a Backspace on
  // the empty field is then meant for the PC. Only an IME's unfinished composition stays visible.
  let composing = false;

  function flushTyping() {
    const value = typing.value;
    if (!value) return;
    typing.value = '';
    typeText(value);
  }

  typing.addEventListener('compositionstart', () => { composing = true; });
  typing.addEventListener('compositionend', () => {
    composing = false;
    flushTyping();
  });
  typing.addEventListener('input', (e) => {
    // Phone keyboards compose whole words; with a modifier armed the first letter is the
    // shortcut and must not wait for the word to end.
    if ((composing || e.isComposing) && !mods.size) return;
    flushTyping();
  });
  typing.addEventListener('beforeinput', (e) => {
    if (composing || e.isComposing) return;
    const empty = typing.value === '';
    if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      e.preventDefault();
      pressKey('ENTER');
    } else if (e.inputType === 'deleteContentBackward' && empty) {
      e.preventDefault();
      pressKey('BACKSPACE');
    } else if (e.inputType === 'deleteContentForward' && empty) {
      e.preventDefault();
      pressKey('DELETE');
    }
  });
  typing.addEventListener('keydown', (e) => {
    // 229: the key belongs to an IME, which reports through composition events instead.
    if (composing || e.isComposing || e.keyCode === 229) return;
    const empty = typing.value === '';
    if (e.key === 'Enter') {
      e.preventDefault();
      pressKey('ENTER');
    } else if (e.key === 'Backspace' && empty) {
      e.preventDefault();
      pressKey('BACKSPACE');
    } else if (HARDWARE_KEYS[e.key] && empty) {
      e.preventDefault();
      pressKey(HARDWARE_KEYS[e.key]);
    } else if ((e.ctrlKey || e.altKey) && !e.getModifierState('AltGraph') && /^[a-z0-9]$/i.test(e.key)) {
      // A tablet's hardware keyboard: its shortcuts are meant for the PC.
      e.preventDefault();
      const held = [];
      if (e.ctrlKey) held.push('CTRL');
      if (e.altKey) held.push('ALT');
      if (e.shiftKey) held.push('SHIFT');
      command('COMBO:' + held.concat(e.key.toUpperCase()).join('+'));
    }
  });

  // Tapping a key must not take the focus from the field, or the phone's keyboard would close.
  keysView.addEventListener('mousedown', (e) => {
    if (e.target.closest('button')) e.preventDefault();
  });

  keysView.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || !keysView.contains(b)) return;
    if (b.repeatedUntil && now() < b.repeatedUntil) return; // the hold already sent it
    if (b.dataset.mod) {
      if (mods.has(b.dataset.mod)) mods.delete(b.dataset.mod);
      else mods.add(b.dataset.mod);
      renderMods();
    } else if (b.dataset.key) {
      pressKey(b.dataset.key);
    } else if (b.dataset.combo) {
      pressCombo(b.dataset.combo);
    }
  });

  // Held arrows, Backspace and volume repeat. The first repeat waits long enough that a finger
  // starting to scroll the page is told apart (pointercancel) before anything is sent.
  let repeat = null;

  function stopRepeat() {
    if (!repeat) return;
    clearTimeout(repeat.timer);
    clearInterval(repeat.timer);
    if (repeat.fired) {
      repeat.button.classList.remove('held');
      repeat.button.repeatedUntil = now() + 500;
    }
    repeat = null;
  }

  keysView.addEventListener('pointerdown', (e) => {
    const b = e.target.closest('button[data-repeat]');
    if (!b) return;
    stopRepeat();
    const r = { button: b, fired: false, timer: 0 };
    r.timer = setTimeout(() => {
      r.fired = true;
      b.classList.add('held');
      pressKey(b.dataset.key);
      r.timer = setInterval(() => command('KEY:' + b.dataset.key), REPEAT_EVERY_MS);
    }, REPEAT_DELAY_MS);
    repeat = r;
  });
  for (const type of ['pointerup', 'pointercancel']) document.addEventListener(type, stopRepeat);

  // ---------------------------------------------------------------- screen

  const stage = $('stage');
  const canvas = $('screen');
  const ctx = canvas.getContext('2d', { alpha: false });
  const fpsLabel = $('fps');
  const hdButton = $('hd');

  const screen = {
    active: false,    // the Screen view is showing
    streaming: false, // STREAM:START went out on this link
    hd: false,
    decoding: false,
    pending: null,
    player: null, // decodes H.264 frames once the first arrives
    codec: null,  // the H.264 this browser decodes, once known; null: JPEG only
    fpsCount: 0,
    fpsTimer: 0,

    wanted() {
      return this.active && !document.hidden;
    },

    sync() {
      if (this.wanted() && stats.ready) {
        if (!this.streaming) this.start();
      } else if (this.streaming) {
        this.stop();
      }
    },

    start() {
      this.offerVideo();
      command('SCREEN:' + (this.hd ? 1 : 0));
      command('STREAM:START');
      this.streaming = true;
      this.fpsCount = 0;
      clearInterval(this.fpsTimer);
      this.fpsTimer = setInterval(() => {
        fpsLabel.textContent = this.fpsCount + ' fps';
        this.fpsCount = 0;
      }, 1000);
    },

    stop() {
      command('STREAM:STOP');
      this.halt();
    },

    // Tells the PC this browser decodes H.264; without a word from the page it sends JPEG.
    offerVideo() {
      if (this.codec) command('VIDEO:' + this.codec);
    },

    halt() {
      this.streaming = false;
      this.pending = null;
      if (this.player) this.player.close();
      this.player = null;
      clearInterval(this.fpsTimer);
      this.fpsTimer = 0;
      fpsLabel.textContent = '– fps';
    },

    // The server forgets the stream with the link; a new link starts it again once ready.
    linkDown() {
      this.halt();
    },

    onFrame(data) {
      if (!this.streaming) return; // a straggler sent before STREAM:STOP arrived
      if (window.remoteVideo && remoteVideo.isVideoFrame(data)) {
        if (!this.codec) return; // sent before the PC read "VIDEO:JPEG"
        if (!this.player) {
          this.player = remoteVideo.createPlayer(this.codec,
            (frame, width, height) => this.draw(frame, width, height, 'h264'),
            () => command('VIDEO:KEY'),
            () => {
              // This browser claimed more than it decodes: JPEG from now on.
              this.codec = null;
              stats.videoCodec = '';
              command('VIDEO:JPEG');
            });
          stats.videoDecodedIn = this.player.where;
        }
        this.player.decode(data);
        return;
      }
      if (this.decoding) {
        this.pending = data; // only the newest picture is worth decoding
        return;
      }
      this.decode(data);
    },

    async decode(data) {
      this.decoding = true;
      try {
        const blob = new Blob([data], { type: 'image/jpeg' });
        if (window.createImageBitmap) {
          const bitmap = await createImageBitmap(blob);
          try {
            this.draw(bitmap, bitmap.width, bitmap.height, 'jpeg');
          } finally {
            bitmap.close();
          }
        } else {
          await this.decodeWithImage(blob);
        }
      } catch (e) {
        // A picture that does not decode is skipped; the next one replaces it anyway.
      }
      this.decoding = false;
      const next = this.pending;
      this.pending = null;
      if (next && this.streaming) this.decode(next);
    },

    decodeWithImage(blob) {
      return new Promise((resolve, reject) => {
        const url = URL.createObjectURL(blob);
        const img = new Image();
        img.addEventListener('load', () => {
          URL.revokeObjectURL(url);
          this.draw(img, img.naturalWidth, img.naturalHeight, 'jpeg');
          resolve();
        });
        img.addEventListener('error', () => {
          URL.revokeObjectURL(url);
          reject(new Error('undecodable picture'));
        });
        img.src = url;
      });
    },

    draw(source, width, height, kind) {
      if (!this.streaming) return;
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        view.layout();
      }
      ctx.drawImage(source, 0, 0);
      stats.framesDrawn += 1;
      stats.lastFrameWidth = width;
      stats.lastFrameHeight = height;
      stats.lastFrameKind = kind;
      this.fpsCount += 1;
    },
  };

  if (window.remoteVideo) {
    remoteVideo.supportedCodec().then((codec) => {
      screen.codec = codec;
      stats.videoCodec = codec || '';
      if (screen.streaming) screen.offerVideo();
    });
  }

  hdButton.addEventListener('click', () => {
    screen.hd = !screen.hd;
    hdButton.setAttribute('aria-pressed', String(screen.hd));
    if (screen.streaming) command('SCREEN:' + (screen.hd ? 1 : 0));
  });

  // Zoom and pan of the picture inside the stage; x/y is the picture's top-left corner in the stage.
  const view = {
    zoom: 1, x: 0, y: 0, fitW: 0, fitH: 0,

    layout() {
      const sw = stage.clientWidth;
      const sh = stage.clientHeight;
      if (!sw || !sh) return;
      const s = Math.min(sw / canvas.width, sh / canvas.height);
      this.fitW = canvas.width * s;
      this.fitH = canvas.height * s;
      canvas.style.width = this.fitW + 'px';
      canvas.style.height = this.fitH + 'px';
      this.apply();
    },

    apply() {
      const sw = stage.clientWidth;
      const sh = stage.clientHeight;
      const w = this.fitW * this.zoom;
      const h = this.fitH * this.zoom;
      // Centred while it fits (letterbox), otherwise never showing past its own edges.
      this.x = w <= sw ? (sw - w) / 2 : clamp(this.x, sw - w, 0);
      this.y = h <= sh ? (sh - h) / 2 : clamp(this.y, sh - h, 0);
      canvas.style.transform = 'translate(' + this.x + 'px,' + this.y + 'px) scale(' + this.zoom + ')';
    },

    fit() {
      this.zoom = 1;
      this.apply();
    },
  };

  if (window.ResizeObserver) new ResizeObserver(() => view.layout()).observe(stage);
  else window.addEventListener('resize', () => view.layout());
  $('fit').addEventListener('click', () => view.fit());

  // The tapped point as fractions of the picture, or null on the letterbox bars.
  function picturePoint(clientX, clientY) {
    const r = canvas.getBoundingClientRect();
    const u = (clientX - r.left) / r.width;
    const v = (clientY - r.top) / r.height;
    return u >= 0 && u <= 1 && v >= 0 && v <= 1 ? { u, v } : null;
  }

  function clickPicture(point) {
    if (!point) return;
    command('ABS:' + point.u.toFixed(4) + ',' + point.v.toFixed(4));
    command('BTN:LEFT');
  }

  const stageTouch = {
    touches: new Map(),
    mode: 'idle', // idle | one | pinch
    started: 0,
    moved: false,
    pinch: null,
    lastTap: null,

    local(p) {
      const r = stage.getBoundingClientRect();
      return { x: p.x - r.left, y: p.y - r.top };
    },

    pinchState() {
      const [a, b] = Array.from(this.touches.values());
      const mid = this.local({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
      return { d: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)), mx: mid.x, my: mid.y };
    },

    start(e) {
      e.preventDefault();
      if (this.touches.size === 0) {
        this.started = now();
        this.moved = false;
      }
      for (const t of e.changedTouches) this.touches.set(t.identifier, { x: t.clientX, y: t.clientY, sx: t.clientX, sy: t.clientY });
      if (this.touches.size === 1) {
        this.mode = 'one';
      } else if (this.touches.size === 2) {
        this.mode = 'pinch';
        this.moved = true;
        this.cancelTap();
        const p = this.pinchState();
        this.pinch = Object.assign(p, { zoom: view.zoom, x: view.x, y: view.y });
      }
    },

    move(e) {
      e.preventDefault();
      let dx = 0;
      let dy = 0;
      for (const t of e.changedTouches) {
        const p = this.touches.get(t.identifier);
        if (!p) continue;
        dx = t.clientX - p.x;
        dy = t.clientY - p.y;
        p.x = t.clientX;
        p.y = t.clientY;
        if (Math.hypot(p.x - p.sx, p.y - p.sy) > TAP_SLOP_PX) this.moved = true;
      }
      if (this.moved) this.cancelTap();
      if (this.mode === 'pinch' && this.touches.size >= 2) {
        const s = this.pinch;
        const p = this.pinchState();
        const zoom = clamp(s.zoom * p.d / s.d, 1, MAX_ZOOM);
        // The picture point under the fingers at the start of the pinch stays under them.
        view.x = p.mx - (s.mx - s.x) * zoom / s.zoom;
        view.y = p.my - (s.my - s.y) * zoom / s.zoom;
        view.zoom = zoom;
        view.apply();
      } else if (this.mode === 'one' && view.zoom > 1) {
        view.x += dx;
        view.y += dy;
        view.apply();
      }
    },

    end(e) {
      e.preventDefault();
      const t = e.changedTouches[0];
      for (const c of e.changedTouches) this.touches.delete(c.identifier);
      if (this.touches.size === 1) {
        this.mode = 'one'; // the finger left after a pinch pans, never taps
        return;
      }
      if (this.touches.size > 1 || e.type === 'touchcancel') {
        if (e.type === 'touchcancel') this.touches.clear();
        return;
      }
      const tap = this.mode === 'one' && !this.moved && now() - this.started < TAP_MAX_MS;
      this.mode = 'idle';
      if (tap) this.tap(t.clientX, t.clientY);
    },

    // Unzoomed, every tap clicks at once, so a double tap is a double click on the PC.
    // Zoomed, a double tap goes back to the whole picture, so a single tap waits to be sure.
    tap(x, y) {
      const last = this.lastTap;
      if (last && last.timer && now() - last.at < DOUBLE_TAP_MS && Math.hypot(x - last.x, y - last.y) < 40) {
        this.cancelTap();
        view.fit();
        return;
      }
      const point = picturePoint(x, y);
      const entry = { x, y, at: now(), timer: 0 };
      this.lastTap = entry;
      if (view.zoom > 1) {
        entry.timer = setTimeout(() => {
          entry.timer = 0;
          clickPicture(point);
        }, DOUBLE_TAP_MS);
      } else {
        clickPicture(point);
      }
    },

    cancelTap() {
      if (this.lastTap) clearTimeout(this.lastTap.timer);
      this.lastTap = null;
    },
  };

  stage.addEventListener('touchstart', (e) => stageTouch.start(e), { passive: false });
  stage.addEventListener('touchmove', (e) => stageTouch.move(e), { passive: false });
  stage.addEventListener('touchend', (e) => stageTouch.end(e), { passive: false });
  stage.addEventListener('touchcancel', (e) => stageTouch.end(e), { passive: false });
  // Mouse clicks only: touch has already been handled and its click suppressed.
  stage.addEventListener('click', (e) => clickPicture(picturePoint(e.clientX, e.clientY)));

  // ---------------------------------------------------------------- views

  const tabs = Array.from(document.querySelectorAll('.tab'));

  function showView(name) {
    for (const tab of tabs) {
      const selected = tab.dataset.view === name;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
      $('view-' + tab.dataset.view).hidden = !selected;
    }
    if (name !== 'touchpad') pad.reset(true);
    screen.active = name === 'screen';
    if (screen.active) view.layout();
    screen.sync();
  }

  for (const tab of tabs) {
    tab.addEventListener('click', () => showView(tab.dataset.view));
    tab.addEventListener('keydown', (e) => {
      const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
      if (!step) return;
      const next = tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length];
      next.focus();
      showView(next.dataset.view);
    });
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) pad.reset(true);
    screen.sync();
    // Phones drop sockets of pages in the background; coming back should not wait out a backoff.
    if (!document.hidden && link.mode === 'auto' && !link.channel) connect();
  });

  // A new code scanned into an open page: its secret takes over.
  window.addEventListener('hashchange', () => {
    if (!location.hash) return;
    link.attempt = 0;
    connect();
  });
  retryButton.addEventListener('click', () => {
    link.attempt = 0;
    connect();
  });

  // Older iOS Safari zooms the page on a pinch even where touch-action forbids it.
  document.addEventListener('gesturestart', (e) => e.preventDefault());

  showView('touchpad');
  connect();
})();
