// The server's JSON commands, one function each, and the addresses of the
// files and streams they name. Every reply is {"s":0,...}; any other status
// becomes an ApiError so a screen has one place to show failures.
import { sha1Hex } from './sha1.js';

/**
 * An item record (jls, jfi, jmr, jsi).
 * @typedef {Object} Item
 * @property {string} f  path below the volume's folder
 * @property {string} c  kind: "d" folder, "a" audio, "v" video, "i" picture, "p" uploading, other letters
 * @property {number} s  size in bytes
 * @property {number} m  modification time, seconds since 1970
 * @property {string} v  volume number
 * @property {string} i  item id (".f1x2a.mp3", ".d1x3")
 * @property {number} o  orientation 0-3 (a quarter turn clockwise each)
 * @property {string} [aa]  album art of a song: ".a1x2.jpg", "noart.jpg" or "noartyet.jpg"
 * @property {Object<string,string>} [p]  properties by column (songs: p1 title, p2 artist, p3 album, ...)
 * @property {string} [a]  a video's series name
 */

/**
 * A row of an aggregate view (jaa, jaap); which members it has depends on the view.
 * @typedef {Object} ViewRow
 * @property {string} [g]  group name: artist, album, genre or series
 * @property {string|string[]} [a]  artists, or for view 5 the album
 * @property {number} [s]  tracks
 * @property {string} [aa]  album art
 * @property {string} [y]  year
 * @property {string} [d]  folder (albums) or seconds (series)
 * @property {number|string} [v]  volume
 * @property {string[]} [i]  item ids of a series
 * @property {string} [t]  the longest item of a series
 * @property {number} [disc]
 */

export class ApiError extends Error {
  /** @param {string} command @param {number} code @param {string} [message] */
  constructor(command, code, message) {
    super(`${command}: ${message || 'error'} (${code})`);
    this.command = command;
    this.code = code;
  }
}

/**
 * Runs one command and returns its reply object.
 * @param {string} command
 * @param {Object<string, string|number|undefined>} [params]
 * @returns {Promise<any>}
 */
export async function call(command, params = {}) {
  const qs = formOf(params).toString();
  return reply(command, await fetch(`/${command}${qs ? '?' + qs : ''}`, { credentials: 'same-origin' }));
}

/**
 * Runs one command with its parameters in a form body, for what should stay
 * out of addresses and logs.
 * @param {string} command
 * @param {Object<string, string|number|undefined>} params
 * @returns {Promise<any>}
 */
export async function callWithForm(command, params) {
  return reply(command, await fetch(`/${command}`, { method: 'POST', credentials: 'same-origin', body: formOf(params) }));
}

/** @param {Object<string, string|number|undefined>} params */
function formOf(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null) q.set(k, String(v));
  return q;
}

/** The reply object of a command, or its ApiError. @param {string} command @param {Response} res */
async function reply(command, res) {
  let body;
  try {
    body = await res.json();
  } catch {
    throw new ApiError(command, -res.status || -1, `HTTP ${res.status}`);
  }
  if (!body || body.s !== 0) throw new ApiError(command, body ? body.s : -1, body && body.m);
  return body;
}

// ---- Sign-in ----------------------------------------------------------------------------------

/** What a refused command answers when the server wants a signed-in user. */
export const NO_SESSION = -1;

/**
 * The stored form of a password: SHA-1 of the lower-case user name, the
 * password and the salt word, as the control application makes it.
 * @param {string} user @param {string} password
 */
export function passwordDigest(user, password) {
  return sha1Hex(user.toLowerCase() + password + 'quillmarten');
}

/**
 * Signs in with the server's challenge (jt) and the digest over it (ja); the
 * server answers with its session cookie.
 * @param {string} user @param {string} password
 */
export async function signIn(user, password) {
  const { t } = await call('jt');
  const name = user.toLowerCase();
  return call('ja', { i: name, t, c: sha1Hex(passwordDigest(name, password) + t) });
}

/**
 * Signs this browser in to the sharing service through the server, which
 * keeps the service's session in a cookie of its own beside this server's.
 * Only the password's digest leaves the page, and the server keeps nothing.
 * @param {string} user @param {string} password
 * @returns {Promise<{u: string}>}
 */
export async function serviceSignIn(user, password) {
  const name = user.toLowerCase();
  return callWithForm('jsvi', { i: name, p: passwordDigest(name, password) });
}

export async function serviceSignOut() {
  await call('jsvo');
}

export async function signOut() {
  await call('jlo');
}

/** The session's user, or null when there is none (LAN-only use, or signed out). */
export async function sessionUser() {
  try {
    return /** @type {string} */ ((await call('jsu')).u);
  } catch {
    return null;
  }
}

// ---- Volumes, folders and items ---------------------------------------------------------------

/** @returns {Promise<Array<{v:number,i?:string,vname?:string,m?:string}>>} the mounted volumes */
export async function volumes() {
  return (await call('jvol')).volumes || [];
}

/**
 * The entries of a folder, one level deep.
 * @param {string} folderId ".d<vol>x<row>"
 * @param {number} [detail]
 * @returns {Promise<Item[]>}
 */
export async function listFolder(folderId, detail = 2) {
  return (await call('jls', { f: folderId, d: detail })).f || [];
}

/**
 * The subfolders of a folder ("s": children, or whether it has any).
 * @param {string} folderId
 * @returns {Promise<Array<{f:string,i:string,s:any}>>}
 */
export async function folderTree(folderId) {
  return (await call('jlt', { f: folderId })).f || [];
}

/**
 * The folders above an item, the volume's root first.
 * @param {string} id
 * @returns {Promise<Array<{p:string,i:string,m?:string}>>}
 */
export async function breadcrumb(id) {
  return (await call('jdi', { f: id })).p || [];
}

/** @param {string[]} ids @param {number} [detail] @returns {Promise<Item[]>} */
export async function items(ids, detail = 2) {
  if (!ids.length) return [];
  return (await call('jfi', { f: ids.join(','), d: detail })).f || [];
}

/** Turns pictures: o is 0-3 quarter turns clockwise. @param {string[]} ids @param {number} o */
export async function rotate(ids, o) {
  await call('jor', { f: ids.join(','), o });
}

// ---- Selections and views ---------------------------------------------------------------------

const categoryHandle = { a: 1, v: 2, i: 3 };

/**
 * Makes sure the server's table of a category (a music, v videos, i pictures)
 * is current and returns its handle. The change time of the last build is
 * kept per browser, so an unchanged library is not rebuilt.
 * @param {'a'|'v'|'i'} c
 * @returns {Promise<{h:number,t:number,c?:number}>}
 */
export async function category(c) {
  const key = `brenla.ph.${c}`;
  const known = Number(localStorage.getItem(key)) || 1;
  const r = await call('jph', { c, t: known });
  localStorage.setItem(key, String(r.t));
  return { h: r.h || categoryHandle[c], t: r.t, c: r.c };
}

/**
 * Rows matching a search expression (SQL over the item columns). With ttl the
 * server keeps the selection and returns its handle when more rows remain.
 * @param {string} expr
 * @param {{detail?:number, ttl?:number, max?:number}} [o]
 * @returns {Promise<{f:Item[], h?:number, c?:number}>}
 */
export async function search(expr, o = {}) {
  return call('jsi', { s: expr, d: o.detail ?? 2, c: o.ttl ?? 0, m: o.max });
}

/**
 * A page of a selection.
 * @param {number} h
 * @param {{filter?:string, detail?:number, limit?:number, offset?:number}} [o]
 * @returns {Promise<{f:Item[], c?:number}>}
 */
export async function rows(h, o = {}) {
  return call('jmr', { h, s: o.filter, d: o.detail ?? 2, l: o.limit, o: o.offset });
}

/**
 * A selection grouped by date.
 * @param {number} h
 * @param {{column?:string, by?:'y'|'m'|'d', newestFirst?:boolean, perGroup?:number, filter?:string}} [o]
 * @returns {Promise<Array<{g:string,c:number,l?:Array<{i:string,o:number}>}>>}
 */
export async function dateGroups(h, o = {}) {
  const r = await call('jtg', {
    h, f: o.column, g: o.by ?? 'm', o: o.newestFirst === false ? 'a' : 'd', t: o.perGroup ?? 0, s: o.filter,
  });
  return r.l || [];
}

/**
 * A selection grouped by an expression of its columns (default: first letter).
 * @param {number} h @param {string} [expr] @param {boolean} [descending]
 * @returns {Promise<Array<{g:string,c:number}>>}
 */
export async function groups(h, expr, descending = false) {
  return (await call('jag', { h, f: expr, o: descending ? 'd' : 'a' })).l || [];
}

/** The aggregate views of jaa by number. */
export const View = Object.freeze({
  artists: 0, albums: 1, albumsArtistList: 2, series: 3, seriesByTime: 4, artistAlbums: 5,
  videoFolders: 6, discs: 7, discsArtistList: 8, videoFoldersByName: 9, genres: 10,
});

/**
 * All rows of a view at once.
 * @param {number} h @param {number} view @param {{artist?:string, descending?:boolean}} [o]
 * @returns {Promise<ViewRow[]>}
 */
export async function view(h, view, o = {}) {
  return (await call('jaa', { h, a: view, n: o.artist, o: o.descending ? 'd' : 'a', p: 0 })).l || [];
}

/**
 * Keeps a view on the server for paging with viewPage.
 * @param {number} h @param {number} view @param {number} [ttl]
 * @returns {Promise<{h:number,c:number}>}
 */
export async function keepView(h, view, ttl = 600) {
  const r = await call('jaa', { h, a: view, p: ttl });
  return { h: r.h, c: r.c };
}

/** @param {number} h @param {number} view @param {number} limit @param {number} offset @returns {Promise<ViewRow[]>} */
export async function viewPage(h, view, limit, offset) {
  return (await call('jaap', { h, a: view, l: limit, o: offset })).l || [];
}

// ---- Background work --------------------------------------------------------------------------

/**
 * The overview of background work: walks of the volumes and conversions.
 * @returns {Promise<Array<{s:string,d:any}>>}
 */
export async function jobs() {
  return (await call('job')).l || [];
}

// ---- Addresses --------------------------------------------------------------------------------

/** Quotes a text for a search expression or filter. @param {string} s */
export function sqlText(s) {
  return `'${String(s).replace(/'/g, "''")}'`;
}

/** The file itself. @param {string} id */
export const fileUrl = (id) => `/${encodeURIComponent(id)}`;
/** The file as a download with its own name. @param {string} id */
export const downloadUrl = (id) => `/${encodeURIComponent(id)}?b=1`;
/** A picture's or video's thumbnail. @param {string} id */
export const thumbUrl = (id) => `/${encodeURIComponent(id)}?t=t`;
/** A picture's large preview. @param {string} id */
export const largeUrl = (id) => `/${encodeURIComponent(id)}?t=q`;
/** Album art as written in records ("noart.jpg" or ".a1x2.jpg"). @param {string} [aa] */
export const artUrl = (aa) => `/${encodeURIComponent(aa || 'noart.jpg')}`;
/**
 * A video's HLS playlist at a client profile.
 * @param {string} id @param {number} profile 0-6 @param {number} avTx 0 remux, 1 audio re-encoded, 2 both
 */
export const hlsUrl = (id, profile, avTx) => `/j.m3u8?f=${encodeURIComponent(id)}&b=${profile}&a=${avTx}`;
/** A song as MP3 (the file itself for MP3, MP4 and M4A). @param {string} id @param {string} track */
export const mp3Url = (id, track) => `/j.mp3?f=${encodeURIComponent(id)}&t=${encodeURIComponent(track)}`;

// ---- Conversion queue -------------------------------------------------------------------------

/**
 * A page of a conversion queue: the normal one (filled by the indexer) or
 * the priority one (asked for by clients).
 * @param {boolean} priority @param {number} [limit] @param {number} [offset]
 * @returns {Promise<{c:number, f:Array<{f:Item, j:number, q?:string}>}>}
 */
export async function queue(priority, limit = 20, offset = 0) {
  const r = await call('jtx', { c: 'l', q: priority ? 'p' : 'n', l: limit, o: offset, d: 1 });
  return { c: r.c || 0, f: r.f || [] };
}

/** Asks for a video's conversion ahead of the others (variant s, m, l or any). @param {string} id @param {string} [variant] */
export async function queueVideo(id, variant = 'x') {
  await call('jtx', { c: 'a', f: id, s: variant });
}

/** Takes a video off the priority queue. @param {string} id */
export async function unqueueVideo(id) {
  await call('jtx', { c: 'd', f: id });
}

/** Steers the queue: 'p' pause, 'c' continue, 's' start. @param {'p'|'c'|'s'} letter */
export async function steerQueue(letter) {
  await call('jtx', { c: 'c', a: letter });
}

// ---- Uploads ----------------------------------------------------------------------------------

/**
 * One piece of a resumable upload (jwr): a new file with {d, f, s, t} and
 * w=0, then the rest with {i, w}. Resolves to the reply: e 1 complete, 0 more
 * wanted, negative a failure; i the file's id, o the bytes on disk.
 * @param {Object<string, string|number>} params @param {Blob} body
 * @param {(sent: number) => void} [progress] bytes of this piece sent so far
 * @returns {Promise<{s:number, e:number, i?:string, o?:number}>}
 */
export function writePiece(params, body, progress = () => {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    const q = new URLSearchParams(Object.entries(params).map(([k, v]) => [k, String(v)]));
    xhr.open('POST', `/jwr?${q}`);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.upload.onprogress = (ev) => progress(ev.loaded);
    xhr.onload = () => {
      try {
        const r = JSON.parse(xhr.responseText);
        if (r.s !== 0) reject(new ApiError('jwr', r.s, r.m));
        else resolve(r);
      } catch {
        reject(new ApiError('jwr', -xhr.status || -1, `HTTP ${xhr.status}`));
      }
    };
    xhr.onerror = () => reject(new ApiError('jwr', -1, 'connection lost'));
    xhr.send(body);
  });
}

// ---- Playlists --------------------------------------------------------------------------------

/** @typedef {{i:string, n:string, c:number, m:number, d?:string, j:number, k:string, f?:Item}} Playlist */

/** @returns {Promise<Playlist[]>} */
export async function playlists() {
  return (await call('jpq', { d: 1 })).l || [];
}

/** @param {string} name @returns {Promise<string>} the new playlist's id */
export async function createPlaylist(name) {
  return (await call('jpc', { n: name })).i;
}

/** The entries of a playlist as item records. @param {string} id @returns {Promise<Item[]>} */
export async function playlistItems(id) {
  return (await call('jpg', { i: id, d: 2 })).l || [];
}

/** @param {string} id @param {string[]} ids */
export async function addToPlaylist(id, ids) {
  await call('jpa', { i: id, f: ids.join(',') });
}

/** @param {string} id @param {string[]} entries */
export async function removeFromPlaylist(id, entries) {
  await call('jpd', { i: id, f: entries.join(',') });
}

/**
 * Moves one entry so that it stands at `position`, counted from 1.
 * @param {string} id @param {string} entry @param {number} position
 */
export async function reorderPlaylist(id, entry, position) {
  await call('jpr', { i: id, r: `${entry}:${position}` });
}

/** @param {string} id */
export async function deletePlaylist(id) {
  await call('jpx', { i: id });
}

// ---- Shares -----------------------------------------------------------------------------------

/** The shares made on this server, newest last. @returns {Promise<Playlist[]>} */
export async function shares() {
  return (await call('jsl', { d: 1 })).l || [];
}

/**
 * Shares items with recipients. The server keeps the share even when the
 * sharing service does not confirm it (-43, -17). "home" is the address the
 * recipients open it at (this page's origin): the sharing service passes it
 * on as the share's property p0, since a share record names its server only
 * by device id.
 * @param {string[]} ids
 * @param {{to: string, name?: string, message?: string, private?: boolean, home?: string}} how
 * @returns {Promise<{i: string, t: string}>} the share's id and token
 */
export async function share(ids, how) {
  return call('jss', { f: ids.join(','), t: how.to, n: how.name, m: how.message, l: how.private ? 1 : undefined, p0: how.home });
}

/** @param {string} id @param {string} recipients joined by "," */
export async function shareWithMore(id, recipients) {
  await call('jst', { s: id, t: recipients });
}

/** Withdraws a share from every recipient, or from those named. @param {string} id @param {string} [recipients] */
export async function withdrawShare(id, recipients) {
  await call('jsd', { s: id, t: recipients });
}

/** What a share holds, read through its page as a recipient reads it. @param {string} id @param {string} token */
export async function shareListing(id, token) {
  const res = await fetch(`/${encodeURIComponent(id)}/${encodeURIComponent(token)}?d=2`, { credentials: 'same-origin' });
  if (!res.ok) throw new ApiError('share', -res.status, `HTTP ${res.status}`);
  const reply = JSON.parse(await res.text());
  if (reply.s !== 0) throw new ApiError('share', reply.s, reply.m);
  return /** @type {{l: Item[], j: number, k: string}} */ (reply);
}

/** An entry of a share, served through the share's page. @param {string} id @param {string} token @param {string} item */
export const sharedUrl = (id, token, item) => `/${encodeURIComponent(id)}/${encodeURIComponent(token)}/${encodeURIComponent(item)}`;

// ---- Shares received ---------------------------------------------------------------------------

/**
 * A share someone made for the signed-in user, as the sharing service keeps
 * it (jms). This server hands jms, jds and jsf on with the browser's session
 * of the sharing service.
 * @typedef {Object} ReceivedShare
 * @property {string} i  share id on the sharer's server
 * @property {string} t  token that opens it there
 * @property {string} d  device id of the sharer's server
 * @property {number} f  0 new, 1 read, 2 unread, 3 shared again, 4 withdrawn
 * @property {number} c  first shared, seconds since 1970
 * @property {number} u  last shared
 * @property {number} v  lifetime in seconds (0: none)
 * @property {string} n  share name
 * @property {string} m  message
 * @property {string} r  sharer's user name
 * @property {string} fn sharer's first name
 * @property {string} ln sharer's last name
 * @property {string} [p0]  the address of the sharer's server, when the sharer's client gave it
 */

/** @param {number} limit @param {number} offset @returns {Promise<{l: ReceivedShare[], c?: number}>} */
export async function receivedShares(limit, offset = 0) {
  const r = await call('jms', { l: limit, o: offset });
  return { l: r.l || [], c: r.c };
}

/**
 * Removes a received share from the list. Share ids repeat across servers:
 * "device" names the one meant when the id alone would take more.
 * @param {string} id @param {string} [device]
 */
export async function removeReceived(id, device) {
  await call('jds', { i: id, d: device });
}

/** Marks a received share read or unread. @param {string} id @param {string} device @param {boolean} read */
export async function markReceived(id, device, read) {
  await call('jsf', { i: id, d: device, s: read ? 'r' : 'u' });
}
