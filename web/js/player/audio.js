// The audio player: a queue of songs, a bar at the bottom of the page, and
// the OS media keys through the media session. Files the browser plays
// (MP3, AAC/M4A, and whatever else canPlayType accepts) are fetched as they
// are; anything else through the server's MP3 conversion. The next song is
// loaded into a second element while one plays, so it starts without a gap
// where the browser allows.
import { el, fill, clock, icon } from '../dom.js';
import { fileUrl, mp3Url, artUrl } from '../api.js';
import { setSession, clearSession } from './session.js';

/** @typedef {import('../api.js').Item} Item */

/** A tag of this page for the server's running encoders, so its seeks stop only its own. */
export const track = `web${Math.random().toString(36).slice(2, 10)}`;

const state = {
  /** @type {Item[]} */ items: [],
  index: -1,
  /** @type {HTMLAudioElement[]} */ els: [],
  cur: 0,
  /** @type {HTMLElement|null} */ bar: null,
  showQueue: false,
};

const types = {
  mp3: 'audio/mpeg', m4a: 'audio/mp4', mp4: 'audio/mp4', aac: 'audio/aac', flac: 'audio/flac',
  ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg; codecs=opus', wav: 'audio/wav', webm: 'audio/webm',
};

/** Where a song is fetched from. @param {Item} it */
export function audioSource(it) {
  const ext = it.i.slice(it.i.lastIndexOf('.') + 1).toLowerCase();
  const type = types[ext];
  if (type && state.els[0] && state.els[0].canPlayType(type)) return fileUrl(it.i);
  return mp3Url(it.i, track);
}

/** The element playing now. */
export function audioElement() {
  return state.els[state.cur];
}

/** @param {Item} it */
const titleOf = (it) => (it.p && it.p.p1) || it.f.slice(it.f.lastIndexOf('/') + 1);

/** @param {HTMLElement} bar */
export function initAudio(bar) {
  state.bar = bar;
  for (let n = 0; n < 2; n++) {
    const a = new Audio();
    a.preload = 'auto';
    a.dataset.role = `audio${n}`;
    a.addEventListener('ended', () => { if (a === audioElement()) next(true); });
    for (const ev of ['play', 'pause', 'timeupdate', 'durationchange']) a.addEventListener(ev, () => { if (a === audioElement()) paint(); });
    a.addEventListener('error', () => { if (a === audioElement() && a.src) showError(); });
    state.els.push(a);
    document.body.append(a);
    a.hidden = true;
  }
}

/** Plays a list of songs from one of them. @param {Item[]} list @param {number} start */
export function playList(list, start) {
  state.items = list.slice();
  load(start, true);
}

/** Puts a song after the one playing. @param {Item} it */
export function playNext(it) {
  if (state.index < 0) return playList([it], 0);
  state.items.splice(state.index + 1, 0, it);
  preloadNext();
  paint();
}

/** Puts a song at the end of the queue. @param {Item} it */
export function enqueue(it) {
  if (state.index < 0) return playList([it], 0);
  state.items.push(it);
  preloadNext();
  paint();
}

export function togglePlay() {
  const a = audioElement();
  if (!a || state.index < 0) return;
  if (a.paused) a.play().catch(() => {}); else a.pause();
}

/** @param {boolean} [auto] the song ended by itself */
export function next(auto = false) {
  if (state.index + 1 < state.items.length) load(state.index + 1, true, auto);
  else if (auto) paint();
}

export function previous() {
  const a = audioElement();
  if (a && a.currentTime > 3) a.currentTime = 0;
  else if (state.index > 0) load(state.index - 1, true);
}

/** @param {number} s */
export function seekBy(s) {
  const a = audioElement();
  if (a && state.index >= 0) a.currentTime = Math.max(0, Math.min((a.duration || 0) - 0.5, a.currentTime + s));
}

/** Whether a song is loaded. */
export const active = () => state.index >= 0;

/**
 * @param {number} n @param {boolean} play
 * @param {boolean} [auto] the previous song ended: use the preloaded element when it holds this song
 */
function load(n, play, auto = false) {
  const it = state.items[n];
  if (!it) return;
  const old = audioElement();
  const other = state.els[1 - state.cur];
  const src = new URL(audioSource(it), location.href).href;
  state.index = n;
  if (auto && other.src === src) {
    state.cur = 1 - state.cur;
    old.pause();
  } else {
    old.pause();
    old.src = src;
    old.currentTime = 0;
  }
  const a = audioElement();
  a.dataset.id = it.i;
  if (play) {
    // Video and songs do not play over each other.
    for (const v of document.querySelectorAll('video')) /** @type {HTMLVideoElement} */ (v).pause();
    a.play().catch(() => {});
  }
  setSession({
    title: titleOf(it), artist: (it.p && it.p.p2) || '', album: (it.p && it.p.p3) || '',
    art: new URL(artUrl(it.aa), location.href).href,
  }, { play: togglePlay, pause: togglePlay, next: () => next(), previous, seek: (t) => { a.currentTime = t; } });
  preloadNext();
  paint();
}

function preloadNext() {
  const it = state.items[state.index + 1];
  const other = state.els[1 - state.cur];
  if (!it) return;
  const src = new URL(audioSource(it), location.href).href;
  if (other.src !== src) {
    other.src = src;
    other.load();
  }
}

function showError() {
  const b = state.bar;
  if (!b) return;
  const msg = b.querySelector('.p-error');
  if (msg) msg.textContent = 'This song cannot be played.';
}

let seeking = false;

/** Draws the bar; the queue list only when it is open. */
function paint() {
  const b = state.bar;
  const a = audioElement();
  if (!b || !a) return;
  if (state.index < 0) {
    b.hidden = true;
    clearSession();
    return;
  }
  b.hidden = false;
  document.body.classList.add('has-player');
  const it = state.items[state.index];
  if (b.dataset.id !== it.i || b.dataset.len !== String(state.items.length) || !b.firstChild) {
    b.dataset.id = it.i;
    b.dataset.len = String(state.items.length);
    build(b, it);
  }
  const playBtn = /** @type {HTMLButtonElement} */ (b.querySelector('.p-play'));
  if (playBtn.dataset.state !== String(a.paused)) {
    playBtn.dataset.state = String(a.paused);
    fill(playBtn, icon(a.paused ? 'play' : 'pause'));
  }
  playBtn.title = a.paused ? 'Play (space)' : 'Pause (space)';
  playBtn.setAttribute('aria-label', a.paused ? 'Play' : 'Pause');
  const range = /** @type {HTMLInputElement} */ (b.querySelector('.p-seek'));
  if (!seeking) {
    range.max = String(Math.floor(a.duration || 0));
    range.value = String(Math.floor(a.currentTime || 0));
  }
  /** @type {HTMLElement} */ (b.querySelector('.p-time')).textContent = `${clock(a.currentTime)} / ${clock(a.duration || 0)}`;
}

/** @param {HTMLElement} b @param {Item} it */
function build(b, it) {
  const a = () => audioElement();
  const range = el('input.p-seek', { type: 'range', min: '0', max: '0', value: '0', step: '1', attrs: { 'aria-label': 'Position' } });
  range.addEventListener('input', () => { seeking = true; });
  range.addEventListener('change', () => { seeking = false; a().currentTime = Number(range.value); });
  const queue = el('ol.p-queue', { hidden: !state.showQueue },
    state.items.map((q, n) => el(`li${n === state.index ? '.now' : ''}`, { dataset: { id: q.i } },
      el('button.q-play', { type: 'button', onclick: () => load(n, true) }, el('span.name', titleOf(q)),
        el('span.meta', (q.p && q.p.p2) || '')),
      n !== state.index ? el('button.act', { type: 'button', title: 'Remove', onclick: () => remove(n) }, '✕') : null)));
  fill(b,
    el('img.p-art', { src: artUrl(it.aa), alt: '' }),
    el('div.p-text', null, el('span.p-title.name', titleOf(it)), el('span.p-artist.meta', (it.p && it.p.p2) || ''),
      el('span.p-error.meta', { attrs: { role: 'alert' } })),
    el('div.p-controls', null,
      el('button.p-prev', { type: 'button', title: 'Previous', attrs: { 'aria-label': 'Previous' }, onclick: previous }, icon('prev')),
      el('button.p-play', { type: 'button', onclick: togglePlay }, icon('play')),
      el('button.p-next', { type: 'button', title: 'Next', attrs: { 'aria-label': 'Next' }, onclick: () => next() }, icon('next'))),
    el('div.p-progress', null, range, el('span.p-time.meta', null, '0:00')),
    el('button.p-queue-btn', {
      type: 'button', attrs: { 'aria-expanded': String(state.showQueue) },
      onclick: (e) => {
        state.showQueue = !state.showQueue;
        queue.hidden = !state.showQueue;
        /** @type {HTMLElement} */ (e.currentTarget).setAttribute('aria-expanded', String(state.showQueue));
      },
    }, `Queue (${state.items.length})`),
    queue);
}

/** @param {number} n */
function remove(n) {
  state.items.splice(n, 1);
  if (n < state.index) state.index--;
  preloadNext();
  paint();
}
