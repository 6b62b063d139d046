// The page's H.264 decoder, off the page's own thread: it takes the frames the page passes on
// and hands back each decoded picture (a VideoFrame, moved, not copied). After a decoding error
// it says so and starts anew from the next key frame it gets.
'use strict';

let decoder = null;
let codec = null;

function reset() {
  if (decoder && decoder.state !== 'closed') decoder.close();
  decoder = null;
}

function failed() {
  reset();
  self.postMessage({ type: 'error' });
}

function open() {
  decoder = new VideoDecoder({
    output: (frame) => self.postMessage({ type: 'frame', frame }, [frame]),
    error: () => {
      decoder = null;
      self.postMessage({ type: 'error' });
    },
  });
  decoder.configure({ codec, optimizeForLatency: true });
}

self.addEventListener('message', (ev) => {
  const m = ev.data;
  if (!m || typeof m !== 'object') return;
  if (m.type === 'configure') {
    codec = String(m.codec);
    reset();
  } else if (m.type === 'reset') {
    reset();
  } else if (m.type === 'chunk' && codec) {
    try {
      if (!decoder) open();
      decoder.decode(new EncodedVideoChunk({ type: m.key ? 'key' : 'delta', timestamp: m.timestamp, data: m.data }));
    } catch (e) {
      failed();
    }
  }
});
