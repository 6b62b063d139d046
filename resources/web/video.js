// H.264 frames through WebCodecs, where the browser decodes them, in a worker (video-worker.js)
// where the browser runs one; remote.js keeps to JPEG elsewhere. The server sends one frame a message: a 20-byte header ("H264", flags with bit 0
// for a key frame, three zero bytes, a 32-bit sequence number, a 64-bit timestamp in
// microseconds, all big-endian), then the frame in Annex B with its parameter sets on key
// frames.
(function () {
  'use strict';

  const HEADER_BYTES = 20;
  // What the server's encoder makes of a 1920x1080 screen at 60 frames a second (level 4.2),
  // from the plainest profile up, then at level 4.0 for decoders that claim no more.
  const CODECS = ['avc1.42E02A', 'avc1.4D002A', 'avc1.64002A', 'avc1.42E028', 'avc1.4D0028', 'avc1.640028'];

  function isVideoFrame(data) {
    if (data.byteLength <= HEADER_BYTES) return false;
    const b = new Uint8Array(data, 0, 4);
    return b[0] === 0x48 && b[1] === 0x32 && b[2] === 0x36 && b[3] === 0x34;
  }

  // The first codec the browser decodes with low latency; null without WebCodecs.
  async function supportedCodec() {
    if (typeof window.VideoDecoder !== 'function' || typeof window.EncodedVideoChunk !== 'function') return null;
    for (const codec of CODECS) {
      try {
        const result = await VideoDecoder.isConfigSupported({ codec, optimizeForLatency: true });
        if (result && result.supported) return codec;
      } catch (e) {
        // An unknown codec string is only one not to offer.
      }
    }
    return null;
  }

  // Where the frames are decoded: a worker of the page's own where the browser runs one,
  // otherwise the page itself. Either way the pictures come to onPicture(frame) and a decoding
  // error to onError(); reset() drops the decoder, which starts anew from the next key frame.
  function workerDecoder(codec, onPicture, onError) {
    const worker = new Worker('video-worker.js');
    worker.addEventListener('message', (ev) => {
      const m = ev.data;
      if (m.type === 'frame') onPicture(m.frame);
      else if (m.type === 'error') onError();
    });
    worker.postMessage({ type: 'configure', codec });
    return {
      where: 'worker',
      decode(key, timestamp, data) {
        worker.postMessage({ type: 'chunk', key, timestamp, data }, [data.buffer]);
      },
      reset() { worker.postMessage({ type: 'reset' }); },
      close() { worker.terminate(); },
    };
  }

  function pageDecoder(codec, onPicture, onError) {
    let decoder = null;
    const reset = () => {
      if (decoder && decoder.state !== 'closed') decoder.close();
      decoder = null;
    };
    return {
      where: 'page',
      decode(key, timestamp, data) {
        try {
          if (!decoder) {
            decoder = new VideoDecoder({ output: onPicture, error: () => { decoder = null; onError(); } });
            decoder.configure({ codec, optimizeForLatency: true });
          }
          decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp, data }));
        } catch (e) {
          reset();
          onError();
        }
      },
      reset,
      close: reset,
    };
  }

  // Decoding errors after which the browser is taken at its word no more: giveUp() is called and
  // the page goes back to JPEG.
  const MOST_ERRORS = 3;

  // Decodes the frames given to decode() and hands the newest decoded one to draw(frame, width,
  // height) at the next display refresh; the ones it replaced are never drawn. A lost frame or a
  // decoder's error waits for a key frame, asked for through askKeyFrame().
  function createPlayer(codec, draw, askKeyFrame, giveUp) {
    let waitingForKey = true;
    let lastSequence = -1;
    let newest = null;
    let refresh = 0;
    let closed = false;
    let errors = 0;

    function present() {
      refresh = 0;
      const frame = newest;
      newest = null;
      if (!frame) return;
      try {
        draw(frame, frame.displayWidth, frame.displayHeight);
      } finally {
        frame.close();
      }
    }

    function onPicture(frame) {
      if (closed) {
        frame.close();
        return;
      }
      if (newest) newest.close();
      newest = frame;
      if (!refresh) refresh = requestAnimationFrame(present);
    }

    function restart() {
      if (closed || waitingForKey) return;
      decoder.reset();
      waitingForKey = true;
      askKeyFrame();
    }

    function onError() {
      errors += 1;
      if (errors >= MOST_ERRORS && !closed) {
        closed = true;
        decoder.close();
        giveUp();
        return;
      }
      restart();
    }

    let decoder;
    try {
      decoder = typeof Worker === 'function' ? workerDecoder(codec, onPicture, onError) : null;
    } catch (e) {
      decoder = null;
    }
    if (!decoder) decoder = pageDecoder(codec, onPicture, onError);

    return {
      // Where the frames are decoded: 'worker' or 'page'.
      where: decoder.where,

      decode(data) {
        if (closed) return;
        const head = new DataView(data, 0, HEADER_BYTES);
        const key = (head.getUint8(4) & 1) === 1;
        const sequence = head.getUint32(8);
        const follows = sequence === ((lastSequence + 1) >>> 0);
        lastSequence = sequence;
        if (!key) {
          if (waitingForKey) return;
          if (!follows) {
            // A frame went missing: what follows builds on a picture this decoder never had.
            restart();
            return;
          }
        }
        waitingForKey = false;
        decoder.decode(key, Number(head.getBigUint64(12)), new Uint8Array(data, HEADER_BYTES));
      },

      close() {
        closed = true;
        if (refresh) cancelAnimationFrame(refresh);
        refresh = 0;
        if (newest) newest.close();
        newest = null;
        decoder.close();
      },
    };
  }

  window.remoteVideo = { isVideoFrame, supportedCodec, createPlayer };
})();
