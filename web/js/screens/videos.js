// Videos: series (jaa view 3 over the video table, jph c=v) and all videos a
// page at a time (jmr), each with its thumbnail.
import * as api from '../api.js';
import { el, fill, note, clock, stem, whenVisible } from '../dom.js';
import { card, seconds } from '../items.js';
import { href } from '../nav.js';

const PAGE = 60;

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  const sub = route.path[1] || 'series';
  const nav = el('nav.subtabs', { attrs: { 'aria-label': 'Videos' } },
    el('a', { href: href('videos', 'series'), attrs: sub === 'series' ? { 'aria-current': 'page' } : {} }, 'Series'),
    el('a', { href: href('videos', 'all'), attrs: sub === 'all' ? { 'aria-current': 'page' } : {} }, 'All videos'));
  const body = el('section.videos');
  fill(root, nav, body);
  preloadPlayer();
  const { h } = await api.category('v');
  if (sub === 'all') return all(body, h);
  if (sub === 'in') return series(body, route.q.get('g') || '', (route.q.get('i') || '').split(',').filter(Boolean));
  return seriesList(body, h);
}

/**
 * Loads the video player and hls.js while the list is looked at, so pressing
 * play goes straight to the playlist and the player's start does not compete
 * with the server's encoder start for the machine.
 */
function preloadPlayer() {
  const idle = window.requestIdleCallback || ((f) => setTimeout(f, 0));
  idle(() => import('../player/video.js').then((m) => m.loadHls()).catch(() => {}));
}

/** @param {api.Item} it */
function videoCard(it) {
  const secs = seconds(it);
  return card({
    name: it.a || stem(it.f), line: secs ? clock(secs) : '', art: api.thumbUrl(it.i), id: it.i,
    onclick: async () => (await import('../player/video.js')).playVideo(it),
  });
}

/** @param {HTMLElement} body @param {number} h */
async function seriesList(body, h) {
  const rows = await api.view(h, api.View.series);
  fill(body, el('h1', null, 'Series'), el('p.count', null, `${rows.length}`),
    rows.length ? el('ul.cards.wide', null, rows.map((r) => {
      const ids = r.i || [];
      const poster = r.t || ids[0] || '';
      return card({
        name: r.g || '', line: `${ids.length} ${ids.length === 1 ? 'video' : 'videos'} · ${clock(Number(r.d) || 0)}`,
        art: api.thumbUrl(poster), id: `series:${r.g}`,
        to: href('videos', 'in', { g: r.g, i: ids.join(',') }),
      });
    })) : note('No videos yet.'));
}

/** The videos of one series. @param {HTMLElement} body @param {string} g @param {string[]} ids */
async function series(body, g, ids) {
  const list = await api.items(ids, 2);
  fill(body, el('h1', null, g), el('ul.cards.wide', null, list.map(videoCard)));
}

/** @param {HTMLElement} body @param {number} h */
async function all(body, h) {
  const first = await api.rows(h, { limit: PAGE });
  const grid = el('ul.cards.wide');
  const total = first.c ?? (first.f || []).length;
  fill(body, el('h1', null, 'All videos'), el('p.count', null, `${total}`), grid);
  let got = 0;
  const add = (/** @type {api.Item[]} */ page) => { for (const it of page) grid.append(videoCard(it)); got += page.length; };
  add(first.f || []);
  if (!got) return grid.after(note('No videos yet.'));
  if (total > got) {
    const sentinel = el('div.sentinel');
    grid.after(sentinel);
    whenVisible(sentinel, async () => {
      const page = (await api.rows(h, { limit: PAGE, offset: got })).f || [];
      add(page);
      return page.length === PAGE && got < total;
    });
  }
}
