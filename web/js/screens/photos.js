// Photos by month of their picture time (jtg on column p4 of the picture
// table, jph c=i): thumbnails turned as the server records, a click opens
// the viewer on the large picture.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';
import { turn } from '../items.js';

/** Pictures shown per month before "show all". */
const PER_MONTH = 120;

/** "2021-07" as "July 2021". @param {string} g */
function monthName(g) {
  const [y, m] = g.split('-').map(Number);
  if (!y || !m) return g;
  return new Date(Date.UTC(y, m - 1, 1)).toLocaleDateString(undefined, { month: 'long', year: 'numeric', timeZone: 'UTC' });
}

/** @param {HTMLElement} root */
export async function render(root) {
  const { h } = await api.category('i');
  const months = await api.dateGroups(h, { column: 'p4', by: 'm', perGroup: PER_MONTH });
  fill(root, el('h1', null, 'Photos'),
    el('p.count', null, `${months.reduce((n, g) => n + g.c, 0)} pictures`));
  if (!months.length) return root.append(note('No pictures yet.'));
  /** @type {Array<{i:string,o:number}>} */
  const all = [];
  for (const g of months) {
    const pics = g.l || [];
    const grid = el('ul.photos');
    const section = el('section.month', { dataset: { month: g.g } },
      el('h2', null, monthName(g.g), el('span.meta', null, ` ${g.c}`)), grid);
    const add = (/** @type {Array<{i:string,o:number}>} */ list) => {
      for (const p of list) {
        all.push(p);
        grid.append(el('li.photo', { dataset: { id: p.i } }, el('button', {
          type: 'button', title: 'Open', onclick: async () => {
            (await import('../viewer.js')).showPictures(all, all.indexOf(p));
          },
        }, el(`img.${turn(p.o)}`, { src: api.thumbUrl(p.i), alt: '', loading: 'lazy', decoding: 'async' }))));
      }
    };
    add(pics);
    if (g.c > pics.length) {
      const btn = el('button.more', { type: 'button' }, `Show all ${g.c}`);
      btn.addEventListener('click', async () => {
        btn.remove();
        const rest = await api.rows(h, { filter: `substr(date(p4,'unixepoch'),1,7)=${api.sqlText(g.g)}`, detail: 1, offset: pics.length, limit: g.c });
        add((rest.f || []).map((it) => ({ i: it.i, o: it.o })));
      });
      section.append(btn);
    }
    root.append(section);
  }
}
