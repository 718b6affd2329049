// Routes are hashes: #/music/album?v=1&g=Harbour%20Songs.

/** The hash of a route: href('music', 'album', {v: 1}). @param {...(string|Object<string,any>)} parts */
export function href(...parts) {
  const q = parts.length && typeof parts[parts.length - 1] === 'object' ? parts.pop() : null;
  let h = '#/' + parts.map((p) => encodeURIComponent(String(p))).join('/');
  if (q) {
    const s = new URLSearchParams();
    for (const [k, v] of Object.entries(q)) if (v !== undefined && v !== null) s.set(k, String(v));
    h += '?' + s.toString();
  }
  return h;
}

/** Goes to a route. @param {...(string|Object<string,any>)} parts */
export function go(...parts) {
  location.hash = href(...parts);
}
