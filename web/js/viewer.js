// The picture viewer: the large preview of one picture (its thumbnail shows
// while the preview loads), the ones before and after it, and turning it
// (jor), which the server keeps for every client.
import { el, fill, baseName } from './dom.js';
import * as api from './api.js';
import { openOverlay, closeOverlay } from './overlay.js';
import { turn } from './items.js';

/** @typedef {{i:string, o:number, name?:string}} Picture */

const state = { /** @type {Picture[]} */ list: [], n: 0, /** @type {HTMLElement|null} */ box: null };

/** @param {Picture[]} list @param {number} n */
export function showPictures(list, n) {
  state.list = list;
  state.n = Math.max(0, n);
  state.box = openOverlay(el('div.viewer'), () => { state.box = null; });
  state.box.classList.add('is-viewer');
  paint();
}

/** Moves through the pictures. @param {number} d */
export function step(d) {
  if (!state.box || !state.list.length) return;
  state.n = (state.n + d + state.list.length) % state.list.length;
  paint();
}

/** Turns the shown picture a quarter clockwise (1) or anticlockwise (-1). @param {number} d */
export async function rotateBy(d) {
  const p = state.list[state.n];
  if (!p) return;
  const o = (((Number(p.o) || 0) + d) % 4 + 4) % 4;
  await api.rotate([p.i], o);
  p.o = o;
  for (const img of document.querySelectorAll(`[data-id="${CSS.escape(p.i)}"] img`)) {
    img.classList.remove('rot-0', 'rot-1', 'rot-2', 'rot-3');
    img.classList.add(turn(o));
  }
  paint();
}

/** Whether the viewer is open. */
export const viewerOpen = () => !!(state.box && state.box.isConnected);

function paint() {
  const box = state.box;
  const p = state.list[state.n];
  if (!box || !p) return;
  const pic = el(`img.large.${turn(p.o)}`, { src: api.thumbUrl(p.i), alt: p.name || '' });
  const large = new Image();
  large.onload = () => { if (pic.isConnected) { pic.src = large.src; pic.dataset.loaded = '1'; } };
  large.src = api.largeUrl(p.i);
  const name = el('h2.name', null, p.name || '');
  if (!p.name) {
    api.items([p.i], 1).then(([it]) => { if (it) { p.name = baseName(it.f); name.textContent = p.name; } }).catch(() => {});
  }
  const view = /** @type {HTMLElement} */ (box.firstChild);
  view.dataset.id = p.i;
  fill(view,
    el('div.v-head', null, name,
      el('span.meta', null, `${state.n + 1} / ${state.list.length}`),
      el('button.act', { type: 'button', title: 'Turn left', onclick: () => rotateBy(-1) }, '⟲ Turn'),
      el('button.act', { type: 'button', title: 'Turn right', onclick: () => rotateBy(1) }, 'Turn ⟳'),
      el('a.act', { href: api.downloadUrl(p.i), download: p.name || '' }, 'Download'),
      el('button.act.v-close', { type: 'button', onclick: closeOverlay, title: 'Close (Esc)' }, 'Close')),
    el('div.stage', null,
      el('button.nav.prev', { type: 'button', title: 'Previous (←)', attrs: { 'aria-label': 'Previous' }, onclick: () => step(-1) }, '‹'),
      pic,
      el('button.nav.next', { type: 'button', title: 'Next (→)', attrs: { 'aria-label': 'Next' }, onclick: () => step(1) }, '›')));
}
