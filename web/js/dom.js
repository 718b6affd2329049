// Building elements without markup: every text goes in as a text node, so
// names and tags from files can never become HTML.

/**
 * el('li.item', {dataset: {id}, onclick}, 'text', child, ...): a tag with
 * optional classes after dots, properties (on* become listeners, dataset and
 * attrs are copied), and children (strings become text nodes, null is skipped).
 * @param {string} spec
 * @param {Object<string, any>|null} [props]
 * @param {...(Node|string|number|null|undefined|false)} children
 * @returns {HTMLElement}
 */
export function el(spec, props, ...children) {
  // el('span.name', 'text'): no properties, the text is the first child.
  if (props !== null && props !== undefined && (typeof props !== 'object' || props instanceof Node || Array.isArray(props))) {
    children.unshift(props);
    props = null;
  }
  const [tag, ...classes] = spec.split('.');
  const node = document.createElement(tag || 'div');
  if (classes.length) node.className = classes.join(' ');
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null) continue;
    if (k === 'innerHTML' || k === 'outerHTML') throw new Error('el(): text only');
    if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k === 'attrs') for (const [a, av] of Object.entries(v)) node.setAttribute(a, String(av));
    else if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else if (k === 'text') node.textContent = String(v);
    else node[k] = v;
  }
  append(node, children);
  return node;
}

/** @param {Node} node @param {Array<any>} children */
function append(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else node.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

/** Replaces a node's children. @param {Element} node @param {...any} children */
export function fill(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

/** The last part of a path. @param {string} path */
export function baseName(path) {
  const s = String(path || '');
  const i = s.lastIndexOf('/');
  return i < 0 ? s : s.slice(i + 1);
}

/** A file name without its extension. @param {string} path */
export function stem(path) {
  const b = baseName(path);
  const i = b.lastIndexOf('.');
  return i > 0 ? b.slice(0, i) : b;
}

/** "3:07", "1:02:03". @param {number} seconds */
export function clock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const mm = h ? String(m).padStart(2, '0') : String(m);
  return `${h ? h + ':' : ''}${mm}:${String(r).padStart(2, '0')}`;
}

/** "1.2 MB". @param {number} bytes */
export function size(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

/** A line that says a screen is loading, empty or failed. @param {string} text @param {string} [kind] */
export function note(text, kind = 'info') {
  return el(`p.note.${kind}`, { attrs: { role: kind === 'error' ? 'alert' : 'status' } }, text);
}

/**
 * Calls load() for more items whenever `sentinel` scrolls into view.
 * @param {Element} sentinel @param {() => Promise<boolean>} load  resolves false when nothing is left
 */
export function whenVisible(sentinel, load) {
  let busy = false;
  const io = new IntersectionObserver(async (entries) => {
    if (busy || !entries.some((e) => e.isIntersecting)) return;
    busy = true;
    try {
      if (!(await load())) { io.disconnect(); sentinel.remove(); }
    } finally {
      busy = false;
    }
    // Still in view after a short page: load again.
    if (sentinel.isConnected) { io.unobserve(sentinel); io.observe(sentinel); }
  }, { rootMargin: '400px' });
  io.observe(sentinel);
  return io;
}

const iconPaths = {
  play: 'M8 5v14l11-7z',
  pause: 'M6 5h4v14H6zM14 5h4v14h-4z',
  prev: 'M6 5h2v14H6zM20 5v14L9 12z',
  next: 'M16 5h2v14h-2zM4 5l11 7-11 7z',
  folder: 'M2 5h8l2 2h10v12H2z',
  file: 'M6 2h8l5 5v15H6zM14 2v5h5',
};

/** A small drawn icon (play, pause, prev, next, folder, file), the same in every font. @param {keyof iconPaths} name */
export function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '20');
  svg.setAttribute('height', '20');
  svg.setAttribute('aria-hidden', 'true');
  const p = document.createElementNS(ns, 'path');
  p.setAttribute('d', iconPaths[name]);
  p.setAttribute('fill', 'currentColor');
  svg.append(p);
  return svg;
}
