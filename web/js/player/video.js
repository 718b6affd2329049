// The video player. An MP4 with H.264 and AAC (or no sound) plays as the
// file itself, with the browser's own seeking over byte ranges. Anything
// else plays through the server's HLS playlist (j.m3u8) with hls.js, or the
// browser's own HLS where it has one (Safari): H.264 with AAC is only
// repackaged (avTx 0), H.264 with other sound gets its sound converted
// (avTx 1), other video is converted whole (avTx 2).
import { el, fill, baseName, stem } from '../dom.js';
import { fileUrl, hlsUrl, downloadUrl, thumbUrl, queueVideo } from '../api.js';
import { track as pageTrack } from './audio.js';
import { setSession, clearSession } from './session.js';
import { closeOverlay, openOverlay } from '../overlay.js';

/** @typedef {import('../api.js').Item} Item */

/** The client profile asked for when a video is converted (LAN: up to 1024x768). */
const PROFILE = 4;

/** @type {{destroy():void}|null} */
let hls = null;
/** Whether this page asked the server to start an encode ahead of the player. */
let aheadAsked = false;
/** The last stop of this page's encodes: a new start goes after it, so the stop cannot end the new encode. */
let stopped = Promise.resolve();

/** The server's default segment lengths: copied or repackaged video, converted video. */
const segmentSeconds = (avTx) => (avTx === 2 ? 5 : 10);

/** Videos have a track tag of their own: stopping them must not stop a song's conversion. */
const track = `${pageTrack}v`;

/** @param {string} [codec] */
const isH264 = (codec) => /^(h264|avc)/i.test(codec || '');
/** @param {string} [codec] */
const isAac = (codec) => /^(aac|libfaad|mp4a)/i.test(codec || '');

/**
 * How a video reaches the browser.
 * @param {Item} it @param {HTMLVideoElement} video
 * @returns {{kind:'file'|'hls', url:string, avTx?:number}}
 */
export function videoSource(it, video) {
  const p = it.p || {};
  const ext = it.i.slice(it.i.lastIndexOf('.') + 1).toLowerCase();
  const noSound = !p.pe;
  if (['mp4', 'm4v', 'mov'].includes(ext) && isH264(p.p4) && (noSound || isAac(p.pe)) &&
      video.canPlayType('video/mp4; codecs="avc1.640028, mp4a.40.2"')) {
    return { kind: 'file', url: fileUrl(it.i) };
  }
  const avTx = isH264(p.p4) ? (noSound || isAac(p.pe) ? 0 : 1) : 2;
  return { kind: 'hls', url: hlsUrl(it.i, PROFILE, avTx), avTx };
}

let hlsModule = null;
/** hls.js, loaded the first time a video needs it. */
export function loadHls() {
  if (!hlsModule) hlsModule = import('../vendor/hls.min.mjs').then((m) => m.default);
  return hlsModule;
}

/** Adds this page's track tag to a segment address, so a seek elsewhere stops no other client's encode. @param {string} url */
const tagged = (url) => (/\/j\.ts\?/.test(url) && !/[?&]t=/.test(url) ? `${url}&t=${track}` : url);

/** Opens the player on a video. @param {Item} it @param {number} [at] seconds to start at */
export async function playVideo(it, at = 0) {
  stopVideo();
  for (const a of document.querySelectorAll('audio')) /** @type {HTMLAudioElement} */ (a).pause();
  const video = /** @type {HTMLVideoElement} */ (el('video.player-video', {
    controls: true, autoplay: true, playsInline: true, preload: 'auto', poster: thumbUrl(it.i).replace('t=t', 't=p'),
  }));
  video.dataset.id = it.i;
  const name = it.a || stem(it.f);
  const status = el('p.meta.v-status', { attrs: { role: 'status' } });
  const box = openOverlay(el('div.video-box', null,
    el('div.v-head', null, el('h2.name', null, name),
      el('button.act.v-convert', {
        type: 'button', title: 'Convert this video ahead of the others, for quicker starts later',
        onclick: async (e) => {
          const b = /** @type {HTMLButtonElement} */ (e.currentTarget);
          b.disabled = true;
          try { await queueVideo(it.i); b.textContent = 'Queued'; } catch { b.textContent = 'Already converted'; }
        },
      }, 'Convert ahead'),
      el('a.act', { href: downloadUrl(it.i), download: baseName(it.f) }, 'Download'),
      el('button.act.v-close', { type: 'button', onclick: closeOverlay, title: 'Close (Esc)' }, 'Close')),
    video, status), stopVideo);
  box.classList.add('is-video');
  const src = videoSource(it, video);
  video.dataset.mode = src.kind;
  // Subtitle tracks, when the server made an archive of them.
  if (Number((it.p || {}).po) > 0) {
    import('./subtitles.js').then((m) => m.addSubtitles(video, it.i)).then((n) => { video.dataset.subtitles = String(n); });
  }
  if (at && src.kind === 'file') video.addEventListener('loadedmetadata', () => { video.currentTime = at; }, { once: true });
  setSession({ title: name }, { play: () => video.play(), pause: () => video.pause(), seek: (t) => { video.currentTime = t; } });
  if (src.kind === 'hls') {
    // The server starts the encode of the first segment with this request,
    // so the encoder starts up while hls.js loads; hls.js's own requests for
    // the playlist and that segment then find it running.
    const chunk = Math.floor(at / segmentSeconds(src.avTx || 0)) + 1;
    aheadAsked = true;
    stopped.then(() => fetch(`${src.url}&c=${chunk}&t=${track}`)).catch(() => {});
  }
  if (src.kind === 'file') {
    video.src = src.url;
  } else if (video.canPlayType('application/vnd.apple.mpegurl') && !('MediaSource' in window)) {
    video.src = src.url;
  } else {
    try {
      const h = await attachHls(video, src.url, at, (msg) => fill(status, msg));
      // Closed while hls.js loaded: nothing to play into.
      if (!video.isConnected) return void h.destroy();
      hls = h;
    } catch (e) {
      fill(status, String(e.message || e));
      return;
    }
  }
  video.play().catch(() => {});
  video.focus();
}

/**
 * Plays an HLS playlist in a video element with hls.js; the one setup the
 * player and the benchmark share.
 * @param {HTMLVideoElement} video @param {string} url @param {number} [at] start position
 * @param {(msg: string) => void} [say] shows trouble to the viewer
 * @param {Object<string, any>} [overrides] hls.js settings to change (benchmarks)
 */
export async function attachHls(video, url, at = 0, say = () => {}, overrides = {}) {
  const Hls = await loadHls();
  if (!Hls.isSupported()) throw new Error('This browser cannot play HLS video.');
  const h = new Hls({
    workerPath: new URL('../vendor/hls.worker.js', import.meta.url).href,
    // Segments are written while they are sent: take their bytes as they come.
    progressive: true,
    fetchSetup: (ctx, init) => new Request(tagged(ctx.url), init),
    xhrSetup: (xhr, u) => { if (tagged(u) !== u) xhr.open('GET', tagged(u), true); },
    maxBufferLength: 30,
    backBufferLength: 60,
    startPosition: at || -1,
    ...overrides,
  });
  h.on(Hls.Events.ERROR, (_e, data) => {
    if (!data.fatal) return;
    if (data.type === Hls.ErrorTypes.NETWORK_ERROR) {
      say('The server stopped sending the video; trying again…');
      h.startLoad();
    } else if (data.type === Hls.ErrorTypes.MEDIA_ERROR) {
      h.recoverMediaError();
    } else {
      say(`The video cannot be played (${data.details}).`);
    }
  });
  h.attachMedia(video);
  h.loadSource(url);
  return h;
}

/** The video element on screen, if any. @returns {HTMLVideoElement|null} */
export function currentVideo() {
  return document.querySelector('#overlay video');
}

function stopVideo() {
  const v = currentVideo();
  if (v) {
    v.pause();
    v.removeAttribute('src');
  }
  if (hls) {
    hls.destroy();
    hls = null;
  }
  if (aheadAsked) {
    aheadAsked = false;
    // The server's encoder for this page has no reader left.
    stopped = fetch(`/dts?t=${track}`).catch(() => {});
  }
  clearSession();
}
