// Search: the words typed are looked for in file names, titles, artists,
// albums and series names (jsi); the server keeps a large result for paging.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';
import { growingList } from '../items.js';

const PAGE = 100;

/** A search expression for every word of the text. @param {string} text */
export function searchExpression(text) {
  const words = text.trim().split(/\s+/).filter(Boolean).slice(0, 8);
  return words.map((w) => {
    const pat = api.sqlText(`%${w.replace(/[\\%_]/g, '\\$&')}%`);
    const like = (col) => `${col} like ${pat} escape '\\'`;
    // Songs' tags; a video's series name; any file's path.
    const tags = ['p1', 'p2', 'p3', 'pc'].map((c) => like(c)).join(' or ');
    return `(${like('f')} or ${like('a')} or (c='a' and (${tags})))`;
  }).join(' and ');
}

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  const text = (route.q.get('q') || '').trim();
  fill(root, el('h1', null, 'Search'));
  if (!text) return root.append(note('Type words to look for in the box above.'));
  let first;
  try {
    first = await api.search(searchExpression(text), { ttl: 300, max: PAGE });
  } catch (e) {
    if (e instanceof api.ApiError && (e.code === -20 || e.code === -31)) {
      return root.append(note('These words cannot be searched for.', 'error'));
    }
    throw e;
  }
  const found = first.f || [];
  const total = first.c ?? found.length;
  const h = first.h;
  const list = h && total > found.length
    ? growingList(found, total, async (offset) => (await api.rows(h, { limit: PAGE, offset })).f || [])
    : growingList(found, found.length, async () => []);
  root.append(el('p.count', null, `${total} found for “`, el('span.query', null, text), '”'),
    el('div.results', null, found.length ? list.node : note('Nothing found.')));
}
