// Background work from `job`: each volume's walk with its counts, the
// conversion running now and the two conversion queues. A banner at the top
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
      return void setTimeout(tick, 15000);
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
    setTimeout(tick, busy.length ? 1000 : 15000);
  };
  tick();
}

/** @param {HTMLElement} root */
export async function render(root) {
  fill(root, el('h1', null, 'Activity'));
  let l;
  try {
    l = await api.jobs();
  } catch (e) {
    return root.append(note('This server does not report its background work.'));
  }
  const vols = volumesOf(l);
  root.append(el('h2', null, 'Folders'), vols.length
    ? el('ul.items.activity', null, vols.map((v) => el('li.item', { dataset: { id: `vol:${v.v}` } },
      el('span.text', el('span.name', volumeName(v)), el('span.meta', `${walkState[v.i] || v.i} · ${counts(v.c)}`)))))
    : note('No folders mounted.'));
  const run = l.find((e) => e.s === 't');
  root.append(el('h2', null, 'Converting now'), run
    ? el('p', null, el('span.name', baseName(run.d.f)), el('span.meta', null, ` ${clock(run.d.d)}`))
    : note('Nothing.'));
  for (const [key, label] of [['q', 'Conversion queue'], ['p', 'Asked-for conversions']]) {
    const q = l.find((e) => e.s === key);
    if (!q) continue;
    root.append(el('h2', null, label), el('p', null, `${q.d.c} waiting · ${q.d.d}% done`,
      q.d.e ? ` · about ${clock(q.d.e)} left` : '', el('progress', { max: 100, value: q.d.d })));
  }
  setTimeout(() => { if (root.isConnected) render(root); }, 3000);
}
