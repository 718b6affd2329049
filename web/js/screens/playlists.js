// Playlists: those of the server (jpq), a new one by name (jpc), one
// playlist's songs and videos (jpg) to play, take out (jpd) or put in another
// order by drag or with the arrow buttons (jpr), deleting a playlist (jpx).
// Items are added from any list with their "+ List" button.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';
import { itemList } from '../items.js';
import { href } from '../nav.js';
import { playList } from '../player/audio.js';

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  const id = route.path[1];
  if (id) return one(root, id);
  const lists = await api.playlists();
  const name = /** @type {HTMLInputElement} */ (el('input.pl-name', { type: 'text', placeholder: 'New playlist', attrs: { 'aria-label': 'Name of a new playlist' } }));
  const form = el('form.bar.pl-new', null, name, el('button.act', { type: 'submit' }, 'Create'));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const n = name.value.trim();
    if (!n) return;
    await api.createPlaylist(n);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
  fill(root, el('h1', null, 'Playlists'), form, lists.length
    ? el('ul.items.playlists', null, lists.map((p) => el('li.item', { dataset: { id: p.i } },
      el('a.open', { href: href('playlists', p.i) },
        el('span.text', el('span.name', p.n), el('span.meta', `${p.j} ${p.j === 1 ? 'entry' : 'entries'}`))))))
    : note('No playlists yet.'));
}

/** @param {HTMLElement} root @param {string} id */
async function one(root, id) {
  const [lists, entries] = await Promise.all([api.playlists(), api.playlistItems(id)]);
  const p = lists.find((x) => x.i === id);
  const list = itemList(entries);
  const rows = () => /** @type {HTMLElement[]} */ ([...list.querySelectorAll(':scope > li.item')]);
  // Puts a row at a 0-based place, on the page and on the server (whose
  // positions count from 1), and keeps the play order the shown one.
  const moveTo = async (/** @type {HTMLElement} */ row, /** @type {number} */ to) => {
    const all = rows();
    const from = all.indexOf(row);
    if (from < 0 || to < 0 || to >= all.length || to === from) return;
    all[to].insertAdjacentElement(to > from ? 'afterend' : 'beforebegin', row);
    entries.splice(to, 0, ...entries.splice(from, 1));
    await api.reorderPlaylist(id, row.dataset.id || '', to + 1);
  };
  for (const row of rows()) {
    const entry = row.dataset.id || '';
    row.draggable = true;
    row.addEventListener('dragstart', (e) => {
      e.dataTransfer?.setData('text/plain', entry);
      row.classList.add('dragging');
    });
    row.addEventListener('dragend', () => row.classList.remove('dragging'));
    row.addEventListener('dragover', (e) => { e.preventDefault(); row.classList.add('drop-here'); });
    row.addEventListener('dragleave', () => row.classList.remove('drop-here'));
    row.addEventListener('drop', (e) => {
      e.preventDefault();
      row.classList.remove('drop-here');
      const moving = rows().find((r) => r.dataset.id === e.dataTransfer?.getData('text/plain'));
      if (moving) moveTo(moving, rows().indexOf(row));
    });
    // Drag needs a mouse: the arrows serve touch screens and the keyboard.
    row.querySelector('.actions')?.append(
      el('button.act.pl-up', { type: 'button', title: 'Move up', onclick: () => moveTo(row, rows().indexOf(row) - 1) }, '↑'),
      el('button.act.pl-down', { type: 'button', title: 'Move down', onclick: () => moveTo(row, rows().indexOf(row) + 1) }, '↓'),
      el('button.act.pl-remove', {
        type: 'button', title: 'Remove from the playlist',
        onclick: async () => {
          const at = rows().indexOf(row);
          await api.removeFromPlaylist(id, [entry]);
          row.remove();
          entries.splice(at, 1);
        },
      }, 'Remove'));
  }
  fill(root, el('p.meta', null, el('a', { href: href('playlists') }, 'Playlists')), el('h1', null, p ? p.n : id),
    el('div.bar', null,
      el('button.act', { type: 'button', onclick: () => playList(entries.filter((x) => x.c === 'a'), 0) }, '▶ Play'),
      el('button.act', {
        type: 'button', onclick: async () => { await api.deletePlaylist(id); location.hash = href('playlists'); },
      }, 'Delete playlist')),
    entries.length ? list : note('Empty: add songs and videos with their “+ List” button.'));
}

/**
 * A small menu of the playlists next to `anchor`; picking one adds the item.
 * @param {HTMLElement} anchor @param {api.Item} it
 */
export async function pickPlaylist(anchor, it) {
  document.querySelector('.pl-menu')?.remove();
  const lists = await api.playlists();
  const menu = el('div.pl-menu', { attrs: { role: 'menu' } },
    lists.length ? lists.map((p) => el('button.act', {
      type: 'button', attrs: { role: 'menuitem' }, dataset: { id: p.i },
      onclick: async (e) => { e.stopPropagation(); await api.addToPlaylist(p.i, [it.i]); menu.remove(); },
    }, p.n)) : el('span.meta', null, 'No playlists yet: make one under Playlists.'));
  anchor.after(menu);
  const close = (/** @type {Event} */ e) => {
    if (!menu.contains(/** @type {Node} */ (e.target))) { menu.remove(); document.removeEventListener('click', close, true); }
  };
  setTimeout(() => document.addEventListener('click', close, true));
}
