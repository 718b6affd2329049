// The OS media keys and lock-screen controls (Media Session API).

/**
 * @param {{title:string, artist?:string, album?:string, art?:string}} m
 * @param {{play:Function, pause:Function, next?:Function, previous?:Function, seek?:(t:number)=>void}} h
 */
export function setSession(m, h) {
  if (!('mediaSession' in navigator)) return;
  const ms = navigator.mediaSession;
  ms.metadata = new MediaMetadata({
    title: m.title, artist: m.artist || '', album: m.album || '',
    artwork: m.art ? [{ src: m.art, sizes: '300x300', type: 'image/jpeg' }] : [],
  });
  /** @type {Array<[MediaSessionAction, any]>} */
  const actions = [
    ['play', () => h.play()], ['pause', () => h.pause()],
    ['nexttrack', h.next ? () => h.next() : null], ['previoustrack', h.previous ? () => h.previous() : null],
    ['seekto', h.seek ? (/** @type {any} */ d) => h.seek(d.seekTime) : null],
  ];
  for (const [name, fn] of actions) {
    try { ms.setActionHandler(name, fn); } catch { /* an action this browser does not know */ }
  }
}

export function clearSession() {
  if ('mediaSession' in navigator) navigator.mediaSession.metadata = null;
}
