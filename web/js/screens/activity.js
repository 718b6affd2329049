// Background work from `job`: each volume's walk with its counts, the
// conversion running now and the two conversion queues with their items
// (jtx), which can be paused and continued. A banner at the top
// of every screen shows a walk while it runs; when it ends, the screen is
// drawn again so the new items appear.
import * as api from '../api.js';
import { el, fill, note, baseName, clock } from '../dom.js';

/** Indexing states of a volume. */
const walkState = {
  0: 'idle', 1: 'walking the folders', 2: 'removing vanished files', 3: 'queueing video conversions',
  5: 'queueing audio conversions', 6: 'done', 9: 'waiting to index',
};
const walking = (/** @type {number} */ i) => i === 9 || (i >= 1 && i <= 5);

/** @typedef {{m:string, n:string, v:number, i:number, c:number[]}} VolumeWork */

/** @param {Array<{s:string,d:any}>} l @returns {VolumeWork[]} */
const volumesOf = (l) => (l.find((e) => e.s === 'v')?.d?.l) || [];

/** @param {VolumeWork} v */
function volumeName(v) {
  return v.n && v.n !== 'unknown' ? v.n : baseName(v.m) || `Volume ${v.v}`;
}

/** "120 files: 40 songs, 3 videos, 77 pictures". @param {number[]} c */
function counts(c) {
  const [files = 0, audio = 0, video = 0, images = 0] = c || [];
  return `${files} files: ${audio} songs, ${video} videos, ${images} pictures`;
}

/**
 * Polls `job` and shows running walks in the banner.
 * @param {HTMLElement} banner @param {() => void} walked called when a walk seen running has ended
 */
export function watchWalks(banner, walked) {
  let sawWalk = false;
  const tick = async () => {
    let l;
    try {
      l = await api.jobs();
    } catch (e) {
      // A server without the command: nothing to show, ever.
      if (e instanceof api.ApiError && (e.code === -404 || e.code === -12)) return;
      return void setTimeout(tick, 5000);
    }
    const busy = volumesOf(l).filter((v) => walking(v.i));
    if (busy.length) {
      sawWalk = true;
      fill(banner, ...busy.map((v) => el('span.walk-line', null, el('strong', null, volumeName(v)), `: ${walkState[v.i]} · ${counts(v.c)}`)));
      banner.hidden = false;
    } else {
      banner.hidden = true;
      if (sawWalk) {
        sawWalk = false;
        walked();
      }
    }
    setTimeout(tick, busy.length ? 1000 : 5000);
  };
  tick();
}

/** The screen's next refresh, one per screen. @type {WeakMap<HTMLElement, number>} */
const timers = new WeakMap();

/** What an asked-for row makes: a variant by its letter; any other letter, the next one the item lacks. */
const variantNames = { s: 'small variant', m: 'medium variant', l: 'large variant' };
/** @param {string} [letter] */
const variantOf = (letter) => (letter ? variantNames[/** @type {'s'|'m'|'l'} */ (letter)] || 'next variant due' : '');

/**
 * Queued items by name; those asked for can be taken off again.
 * @param {Array<{f: api.Item, q?: string}>} rows @param {boolean} priority @param {HTMLElement} root
 */
function queueList(rows, priority, root) {
  return el('ul.items.queue', null, rows.map((r) => el('li.item', { dataset: { id: r.f.i } },
    el('span.text', el('span.name', baseName(r.f.f)), el('span.meta', variantOf(r.q))),
    priority ? el('span.actions', null, el('button.act', {
      type: 'button', onclick: async () => { await api.unqueueVideo(r.f.i); render(root); },
    }, 'Remove')) : null)));
}

/** @param {HTMLElement} root @param {'p'|'c'|'s'} letter */
async function steer(root, letter) {
  await api.steerQueue(letter);
  render(root);
}

/** @param {HTMLElement} root */
export async function render(root) {
  let l;
  try {
    l = await api.jobs();
  } catch (e) {
    return fill(root, el('h1', null, 'Activity'), note('This server does not report its background work.'));
  }
  // Drawn whole once the reply is in, so the screen never shows half of it.
  const out = [el('h1', null, 'Activity')];
  const vols = volumesOf(l);
  out.push(el('h2', null, 'Folders'), vols.length
    ? el('ul.items.activity', null, vols.map((v) => el('li.item', { dataset: { id: `vol:${v.v}` } },
      el('span.text', el('span.name', volumeName(v)), el('span.meta', `${walkState[v.i] || v.i} · ${counts(v.c)}`)))))
    : note('No folders mounted.'));
  const run = l.find((e) => e.s === 't');
  out.push(el('h2', null, 'Converting now'), run
    ? el('p', null, el('span.name', baseName(run.d.f)), el('span.meta', null, ` ${clock(run.d.d)}`))
    : note('Nothing.'));
  const lists = await Promise.all([api.queue(false).catch(() => null), api.queue(true).catch(() => null)]);
  for (const [key, label, n] of [['q', 'Conversion queue', 0], ['p', 'Asked-for conversions', 1]]) {
    const q = l.find((e) => e.s === key);
    if (!q) continue;
    out.push(el('h2', null, label), el('p', null, `${q.d.c} waiting · ${q.d.d}% done`,
      q.d.e ? ` · about ${clock(q.d.e)} left` : '', ' ', el('progress', { max: 100, value: q.d.d })));
    const page = lists[n];
    if (page && page.f.length) out.push(queueList(page.f, n === 1, root));
  }
  out.push(el('div.bar', null,
    el('button.act', { type: 'button', onclick: () => steer(root, 'p') }, 'Pause conversions'),
    el('button.act', { type: 'button', onclick: () => steer(root, 'c') }, 'Continue'),
    el('button.act', { type: 'button', onclick: () => steer(root, 's') }, 'Start')));
  fill(root, ...out);
  clearTimeout(timers.get(root));
  timers.set(root, setTimeout(() => { if (root.isConnected) render(root); }, 3000));
}
