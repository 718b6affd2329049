// Music: artists, albums, album artists, genres and all songs over the
// server's music table (jph c=a, handle 1). Long views are kept on the
// server (jaa p=...) and read a page at a time (jaap); the songs of an
// album, artist or genre come from the table with a filter (jmr).
import * as api from '../api.js';
import { el, fill, note, whenVisible } from '../dom.js';
import { card, itemList, albumOrder, growingList } from '../items.js';
import { href } from '../nav.js';
import { playList } from '../player/audio.js';

const PAGE = 100;

const tabs = [
  ['artists', 'Artists'], ['albums', 'Albums'], ['albumartists', 'Album artists'], ['genres', 'Genres'], ['songs', 'Songs'],
];

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  const sub = route.path[1] || 'artists';
  const q = route.q;
  const nav = el('nav.subtabs', { attrs: { 'aria-label': 'Music' } }, tabs.map(([k, label]) => el('a', {
    href: href('music', k), attrs: k === sub ? { 'aria-current': 'page' } : {},
  }, label)));
  const body = el('section.music');
  fill(root, nav, body);
  const { h } = await api.category('a');
  switch (sub) {
    case 'albums': return pagedCards(body, h, api.View.albumsArtistList, 'Albums', albumCard);
    case 'albumartists': return albumArtists(body, h);
    case 'genres': return genres(body, h);
    case 'songs': return songs(body, h);
    case 'artist': return artist(body, h, q.get('n') || '');
    case 'album': return album(body, h, q);
    case 'genre': return filtered(body, h, q.get('n') || '', `p7=${api.sqlText(q.get('n') || '')}`, 'Genre');
    case 'albumartist': return albumArtist(body, h, q.get('n') || '');
    default: return pagedCards(body, h, api.View.artists, 'Artists', artistCard);
  }
}

/** @param {api.ViewRow} r */
function artistCard(r) {
  const n = r.g || '';
  return card({
    name: n, line: `${r.a} ${r.a === 1 ? 'album' : 'albums'} · ${r.s} ${r.s === 1 ? 'song' : 'songs'}`,
    art: api.artUrl(r.aa), to: href('music', 'artist', { n }), id: `artist:${n}`,
  });
}

/** @param {api.ViewRow} r */
function albumCard(r) {
  const artists = Array.isArray(r.a) ? r.a.join(', ') : String(r.a || '');
  const name = r.g === '#' ? 'No album' : (r.g || '');
  return card({
    name, line: [artists, r.y].filter(Boolean).join(' · '), art: api.artUrl(r.aa),
    to: href('music', 'album', { v: r.v, d: r.d, g: r.g }), id: `album:${r.g}`,
  });
}

/**
 * A view kept on the server and shown a page at a time as cards.
 * @param {HTMLElement} body @param {number} h @param {number} view @param {string} heading
 * @param {(r: api.ViewRow) => HTMLElement} make
 */
async function pagedCards(body, h, view, heading, make) {
  const kept = await api.keepView(h, view);
  const grid = el('ul.cards');
  fill(body, el('h1', null, heading), el('p.count', null, `${kept.c}`), grid);
  if (!kept.c) {
    grid.after(note('No music yet.'));
    return;
  }
  let offset = 0;
  const more = async () => {
    const rows = await api.viewPage(kept.h, view, PAGE, offset);
    offset += rows.length;
    for (const r of rows) grid.append(make(r));
    return rows.length === PAGE && offset < kept.c;
  };
  if (await more()) {
    const sentinel = el('div.sentinel');
    grid.after(sentinel);
    whenVisible(sentinel, more);
  }
}

/** Album artists: the table grouped by its album-artist column. @param {HTMLElement} body @param {number} h */
async function albumArtists(body, h) {
  const rows = (await api.groups(h, 'pc')).filter((r) => r.g);
  fill(body, el('h1', null, 'Album artists'), el('p.count', null, `${rows.length}`),
    rows.length ? el('ul.items.names', null, rows.map((r) => el('li.item', { dataset: { id: `albumartist:${r.g}` } },
      el('a.open', { href: href('music', 'albumartist', { n: r.g }) },
        el('span.text', el('span.name', r.g), el('span.meta', `${r.c} ${r.c === 1 ? 'song' : 'songs'}`))))))
      : note('No album artists.'));
}

/** @param {HTMLElement} body @param {number} h */
async function genres(body, h) {
  const rows = await api.view(h, api.View.genres);
  fill(body, el('h1', null, 'Genres'), el('p.count', null, `${rows.length}`),
    rows.length ? el('ul.cards', null, rows.map((r) => card({
      name: r.g || '', line: `${r.a} ${r.a === 1 ? 'album' : 'albums'} · ${r.s} songs`, art: api.artUrl(r.aa),
      to: href('music', 'genre', { n: r.g }), id: `genre:${r.g}`,
    }))) : note('No genres.'));
}

/** Every song, a page at a time. @param {HTMLElement} body @param {number} h */
async function songs(body, h) {
  const first = await api.rows(h, { limit: PAGE });
  const total = first.c ?? (first.f || []).length;
  const list = growingList(first.f || [], total, async (offset) => (await api.rows(h, { limit: PAGE, offset })).f || []);
  fill(body, el('h1', null, 'Songs'), el('p.count', null, `${total}`),
    el('div.bar', null, el('button.act', { type: 'button', onclick: () => playList(list.items, 0) }, '▶ Play all')),
    total ? list.node : note('No music yet.'));
}

/** An artist's albums (view 5), then all of the artist's songs. @param {HTMLElement} body @param {number} h @param {string} n */
async function artist(body, h, n) {
  const [albums, tracks] = await Promise.all([
    api.view(h, api.View.artistAlbums, { artist: n }),
    api.rows(h, { filter: `c='a' and p2=${api.sqlText(n)}` }),
  ]);
  const songs = albumOrder(tracks.f || []);
  fill(body, el('h1', null, n), el('p.meta', null, `${albums.length} albums · ${songs.length} songs`),
    el('ul.cards', null, albums.map((r) => card({
      name: r.a === undefined ? '' : String(r.a), line: [r.y, r.g].filter(Boolean).join(' · '), art: api.artUrl(r.aa),
      to: href('music', 'album', { v: r.v, d: r.d, g: r.a === 'Not Classified' ? '#' : r.a }), id: `album:${r.a}`,
    }))),
    el('h2', null, 'Songs'),
    el('div.bar', null, el('button.act', { type: 'button', onclick: () => playList(songs, 0) }, '▶ Play all')),
    itemList(songs));
}

/** The songs of one album: its folder, volume and name. @param {HTMLElement} body @param {number} h @param {URLSearchParams} q */
async function album(body, h, q) {
  const g = q.get('g') || '';
  const parts = ["c='a'"];
  if (q.get('v')) parts.push(`v=${Number(q.get('v')) || 0}`);
  if (q.get('d') !== null) parts.push(`dn(f)=${api.sqlText(q.get('d') || '')}`);
  parts.push(g === '#' || g === '' ? "ifnull(p3,'')=''" : `p3=${api.sqlText(g)}`);
  const songs = albumOrder((await api.rows(h, { filter: parts.join(' and ') })).f || []);
  const first = songs[0];
  const artists = [...new Set(songs.map((s) => s.p && s.p.pc || s.p && s.p.p2).filter(Boolean))];
  fill(body, el('div.album-head', null,
    el('img.cover', { src: api.artUrl(first && first.aa), alt: '' }),
    el('div', null, el('h1', null, g === '#' ? 'No album' : g), el('p.meta', null, [artists.join(', '), first && first.p && first.p.p4].filter(Boolean).join(' · ')),
      el('div.bar', null, el('button.act', { type: 'button', onclick: () => playList(songs, 0) }, '▶ Play')))),
  songs.length ? itemList(songs) : note('No songs.'));
}

/** @param {HTMLElement} body @param {number} h @param {string} n @param {string} filter @param {string} label */
async function filtered(body, h, n, filter, label) {
  const songs = albumOrder((await api.rows(h, { filter: `c='a' and ${filter}` })).f || []);
  fill(body, el('p.meta', null, label), el('h1', null, n), el('p.count', null, `${songs.length} songs`),
    el('div.bar', null, el('button.act', { type: 'button', onclick: () => playList(songs, 0) }, '▶ Play all')),
    itemList(songs));
}

/** An album artist's albums, from the songs that name them. @param {HTMLElement} body @param {number} h @param {string} n */
async function albumArtist(body, h, n) {
  const songs = albumOrder((await api.rows(h, { filter: `c='a' and pc=${api.sqlText(n)}` })).f || []);
  /** @type {Map<string, {v:string, d:string, g:string, aa?:string, y?:string}>} */
  const albums = new Map();
  for (const s of songs) {
    const d = s.f.slice(0, Math.max(0, s.f.lastIndexOf('/')));
    const g = (s.p && s.p.p3) || '#';
    const key = `${s.v}\n${d}\n${g}`;
    if (!albums.has(key)) albums.set(key, { v: s.v, d, g, aa: s.aa, y: s.p && s.p.p4 });
  }
  fill(body, el('p.meta', null, 'Album artist'), el('h1', null, n),
    el('ul.cards', null, [...albums.values()].map((a) => card({
      name: a.g === '#' ? 'No album' : a.g, line: a.y || '', art: api.artUrl(a.aa),
      to: href('music', 'album', { v: a.v, d: a.d, g: a.g }), id: `album:${a.g}`,
    }))),
    el('h2', null, 'Songs'), itemList(songs));
}
