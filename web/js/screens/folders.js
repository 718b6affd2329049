// Folders: the mounted volumes, then one folder at a time with its
// breadcrumb (jdi), its entries (jls) shown a page at a time, and beside it
// on wide screens the tree of the volume's folders (jlt).
import * as api from '../api.js';
import { el, fill, note, baseName, whenVisible, icon } from '../dom.js';
import { itemRow, title } from '../items.js';
import { href } from '../nav.js';
import { acceptUploads } from '../upload.js';

const PAGE = 200;

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  const id = route.path[1];
  if (id) return folder(root, id);
  const vols = await api.volumes();
  const withRoot = vols.filter((v) => v.i);
  if (withRoot.length === 1) return folder(root, /** @type {string} */ (withRoot[0].i));
  fill(root, el('h1', null, 'Folders'));
  if (!withRoot.length) {
    root.append(note('No folders yet. Mount one with scripts/run.sh FOLDER, or from the control application.'));
    return;
  }
  root.append(el('ul.items', null, withRoot.map((v) => el('li.item', { dataset: { id: v.i, kind: 'd' } },
    el('a.open', { href: href('folders', /** @type {string} */ (v.i)) },
      el('span.glyph', null, icon('folder')),
      el('span.text', el('span.name', volumeName(v)), el('span.meta', v.m || '')))))));
}

/** @param {{v:number, vname?:string, m?:string}} v */
function volumeName(v) {
  return v.vname || baseName(v.m || '') || `Volume ${v.v}`;
}

/** Folders first, then names as a person sorts them. @param {api.Item[]} list */
function sorted(list) {
  const coll = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return list.slice().sort((a, b) => (a.c === 'd' ? 0 : 1) - (b.c === 'd' ? 0 : 1) || coll.compare(title(a), title(b)));
}

/** @param {HTMLElement} root @param {string} id */
async function folder(root, id) {
  const [crumbs, self, entries] = await Promise.all([
    api.breadcrumb(id).catch(() => []),
    api.items([id], 1).catch(() => []),
    api.listFolder(id),
  ]);
  let list = sorted(entries);
  const here = self[0] ? (baseName(self[0].f) || crumbs[0]?.m || 'Folder') : 'Folder';
  const trail = el('nav.crumbs', { attrs: { 'aria-label': 'Folder path' } });
  crumbs.forEach((c, n) => {
    trail.append(el('a', { href: href('folders', c.i) }, n === 0 ? (c.m || 'Home') : baseName(c.p)), el('span.sep', null, '/'));
  });
  if (crumbs.length && crumbs[0].i === id) trail.replaceChildren(el('span', null, crumbs[0].m || 'Home'));
  else trail.append(el('span', { attrs: { 'aria-current': 'page' } }, here));

  const listing = el('ul.items.listing');
  const side = el('aside.tree', { attrs: { 'aria-label': 'Folder tree' } });
  const count = el('p.count');
  const empty = note('This folder is empty. Drop files here to upload them.');
  const tools = el('div.bar.folder-tools');
  const mainCol = el('section.main-col', null,
    el('h1', null, crumbs.length && crumbs[0].i === id ? (crumbs[0].m || 'Home') : here), count, tools, listing, empty);
  fill(root, trail, el('div.split', null, side, mainCol));

  let shown = 0;
  const more = () => {
    const part = list.slice(shown, shown + PAGE);
    for (const it of part) listing.append(itemRow(it, list));
    shown += part.length;
    return shown < list.length;
  };
  const head = () => {
    count.textContent = `${list.length} ${list.length === 1 ? 'entry' : 'entries'}`;
    empty.hidden = list.length > 0;
  };
  head();
  // After uploads: the listing again, as the server has it now.
  acceptUploads(mainCol, tools, id, async () => {
    list = sorted(await api.listFolder(id));
    listing.replaceChildren();
    shown = 0;
    while (more());
    head();
  });
  if (more()) {
    const sentinel = el('button.more', { type: 'button', onclick: () => { if (!more()) sentinel.remove(); } }, 'Show more');
    listing.after(sentinel);
    whenVisible(sentinel, async () => more());
  }
  if (crumbs.length) tree(side, crumbs[0].i, new Set([...crumbs.map((c) => c.i), id]), id);
}

/**
 * The volume's folders, the path to the current folder open.
 * @param {HTMLElement} side @param {string} rootId @param {Set<string>} open @param {string} current
 */
async function tree(side, rootId, open, current) {
  /** @param {string} id @returns {Promise<HTMLElement>} */
  const branch = async (id) => {
    const nodes = await api.folderTree(id).catch(() => []);
    const ul = el('ul');
    for (const n of nodes) {
      const li = el('li', null, el('a', {
        href: href('folders', n.i), attrs: n.i === current ? { 'aria-current': 'page' } : {},
      }, baseName(n.f)));
      if (n.s === true || (Array.isArray(n.s) && n.s.length)) {
        const toggle = el('button.twist', { type: 'button', attrs: { 'aria-expanded': 'false', 'aria-label': 'Open' } });
        toggle.addEventListener('click', async () => {
          const openNow = toggle.getAttribute('aria-expanded') === 'true';
          toggle.setAttribute('aria-expanded', String(!openNow));
          const sub = li.querySelector(':scope > ul');
          if (sub) sub.hidden = openNow;
          else if (!openNow) li.append(await branch(n.i));
        });
        li.prepend(toggle);
        if (open.has(n.i)) {
          toggle.setAttribute('aria-expanded', 'true');
          li.append(await branch(n.i));
        }
      } else {
        li.prepend(el('span.twist'));
      }
      ul.append(li);
    }
    return ul;
  };
  fill(side, el('a.tree-root', { href: href('folders', rootId) }, 'Home'), await branch(rootId));
}
