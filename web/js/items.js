// Rows and cards shared by the screens: how an item looks and what a click
// on it does (a folder opens, a song plays, a video opens its player, a
// picture its viewer, anything else downloads).
import { el, fill, baseName, stem, clock, size, whenVisible, icon as drawn } from './dom.js';
import { downloadUrl, thumbUrl, artUrl } from './api.js';
import { href } from './nav.js';
import { playList, playNext, enqueue } from './player/audio.js';

/** @typedef {import('./api.js').Item} Item */

/** The name a person knows an item by. @param {Item} it */
export function title(it) {
  if (it.c === 'a' && it.p && it.p.p1) return it.p.p1;
  if (it.c === 'd') return baseName(it.f) || it.f;
  return baseName(it.f);
}

/** A song's line under its title. @param {Item} it */
export function songLine(it) {
  const p = it.p || {};
  return [p.p2, p.p3].filter(Boolean).join(' · ');
}

/** Seconds of a song or video, 0 when unknown. @param {Item} it */
export function seconds(it) {
  const p = it.p || {};
  return Number(it.c === 'v' ? p.p1 : p.pb) || 0;
}

/** Which way a picture is turned, as a class. @param {number} o */
export const turn = (o) => `rot-${(Number(o) || 0) & 3}`;

const kindLabel = { d: 'Folder', a: 'Song', v: 'Video', i: 'Picture', p: 'Uploading' };

/** @param {Item} it */
function icon(it) {
  if (it.c === 'i' || it.c === 'v') {
    return el(`img.thumb.${turn(it.o)}`, { src: thumbUrl(it.i), alt: '', loading: 'lazy', decoding: 'async' });
  }
  if (it.c === 'a') return el('img.thumb', { src: artUrl(it.aa), alt: '', loading: 'lazy', decoding: 'async' });
  return el('span.glyph', null, drawn(it.c === 'd' ? 'folder' : 'file'));
}

/**
 * Actions of an item: play next / add to queue for songs, add to a playlist,
 * share, download for every file.
 * @param {Item} it
 */
export function actions(it) {
  const out = el('span.actions');
  if (it.c === 'a') {
    out.append(
      el('button.act', { type: 'button', title: 'Play next', onclick: (e) => { e.stopPropagation(); playNext(it); } }, 'Next'),
      el('button.act', { type: 'button', title: 'Add to queue', onclick: (e) => { e.stopPropagation(); enqueue(it); } }, '+ Queue'),
    );
  }
  if (it.c === 'a' || it.c === 'v') {
    out.append(el('button.act.pl-add', {
      type: 'button', title: 'Add to a playlist',
      onclick: async (e) => {
        e.stopPropagation();
        const button = /** @type {HTMLElement} */ (e.currentTarget);  // gone once the handler awaits
        (await import('./screens/playlists.js')).pickPlaylist(button, it);
      },
    }, '+ List'));
  }
  out.append(el('button.act.share-add', {
    type: 'button', title: 'Share',
    onclick: async (e) => {
      e.stopPropagation();
      const button = /** @type {HTMLElement} */ (e.currentTarget);
      (await import('./screens/shares.js')).shareItem(button, it);
    },
  }, 'Share'));
  if (it.c !== 'd') {
    out.append(el('a.act', {
      href: downloadUrl(it.i), download: baseName(it.f), title: 'Download', onclick: (e) => e.stopPropagation(),
    }, 'Download'));
  }
  return out;
}

/**
 * What a click on an item of a list does.
 * @param {Item} it @param {Item[]} list the items shown with it, for the player and the viewer
 */
export async function open(it, list) {
  if (it.c === 'd') {
    location.hash = href('folders', it.i);
  } else if (it.c === 'a') {
    const songs = list.filter((x) => x.c === 'a');
    playList(songs, Math.max(0, songs.indexOf(it)));
  } else if (it.c === 'v') {
    (await import('./player/video.js')).playVideo(it);
  } else if (it.c === 'i') {
    const pics = list.filter((x) => x.c === 'i');
    (await import('./viewer.js')).showPictures(pics.map((x) => ({ i: x.i, o: x.o, name: title(x) })), pics.indexOf(it));
  } else {
    const a = el('a', { href: downloadUrl(it.i), download: baseName(it.f) });
    document.body.append(a);
    a.click();
    a.remove();
  }
}

/**
 * One row of an item list.
 * @param {Item} it @param {Item[]} list
 */
export function itemRow(it, list) {
  const meta = [];
  if (it.c === 'a') {
    meta.push(songLine(it));
  } else if (it.c !== 'd') {
    meta.push(kindLabel[it.c] || 'File', size(it.s));
  }
  const secs = seconds(it);
  if (secs && it.c !== 'd') meta.push(clock(secs));
  return el('li.item', { dataset: { id: it.i, kind: it.c } },
    el('button.open', { type: 'button', onclick: () => open(it, list) },
      icon(it),
      el('span.text', el('span.name', title(it)), el('span.meta', meta.filter(Boolean).join(' · ')))),
    actions(it));
}

/** A list of items. @param {Item[]} list @param {Item[]} [context] */
export function itemList(list, context = list) {
  return el('ul.items', null, list.map((it) => itemRow(it, context)));
}

/**
 * An item list that fetches more rows whenever its end scrolls into view.
 * @param {Item[]} first @param {number} total rows in all
 * @param {(offset: number) => Promise<Item[]>} more the rows from an offset
 * @returns {{node: HTMLElement, items: Item[]}} items grows as rows come
 */
export function growingList(first, total, more) {
  const items = first.slice();
  const holder = el('div');
  const draw = () => fill(holder, itemList(items));
  draw();
  const node = el('div.growing', null, holder);
  if (total > items.length) {
    const sentinel = el('div.sentinel');
    node.append(sentinel);
    whenVisible(sentinel, async () => {
      const page = await more(items.length);
      items.push(...page);
      draw();
      return page.length > 0 && items.length < total;
    });
  }
  return { node, items };
}

/**
 * A card with a picture, a name and a line; a link when `to` is given.
 * @param {{name:string, line?:string, art:string, to?:string, onclick?:Function, id?:string, turn?:number}} c
 */
export function card(c) {
  const body = [
    el(`img.art${c.turn !== undefined ? '.' + turn(c.turn) : ''}`, { src: c.art, alt: '', loading: 'lazy', decoding: 'async' }),
    el('span.name', c.name),
    c.line ? el('span.meta', c.line) : null,
  ];
  const inner = c.to
    ? el('a.card-link', { href: c.to }, body)
    : el('button.card-link', { type: 'button', onclick: c.onclick }, body);
  return el('li.card', { dataset: c.id ? { id: c.id } : {} }, inner);
}

/** Songs in album order: disc, track, then name. @param {Item[]} songs */
export function albumOrder(songs) {
  const n = (s) => parseInt(String(s || ''), 10) || 0;
  return songs.slice().sort((a, b) => {
    const pa = a.p || {}, pb = b.p || {};
    return n(pa.pd) - n(pb.pd) || n(pa.p6) - n(pb.p6) || title(a).localeCompare(title(b));
  });
}

export { stem };
