// Keyboard: space plays or pauses, ← → seek 10 s (or step through pictures),
// ↑ ↓ change the volume, f toggles full screen for a video, Esc closes.
import { togglePlay, seekBy, audioElement, active } from './audio.js';
import { closeOverlay, overlayOpen } from '../overlay.js';

/** @param {EventTarget|null} t */
const typing = (t) => t instanceof HTMLElement && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));

export function initKeys() {
  document.addEventListener('keydown', async (ev) => {
    if (ev.ctrlKey || ev.metaKey || ev.altKey || typing(ev.target)) return;
    const video = /** @type {HTMLVideoElement|null} */ (document.querySelector('#overlay video'));
    const viewer = document.querySelector('#overlay .viewer');
    const media = video || (active() ? audioElement() : null);
    const key = ev.key;
    if (key === 'Escape' && overlayOpen()) {
      if (document.fullscreenElement) return;  // the browser leaves full screen first
      closeOverlay();
    } else if (viewer && (key === 'ArrowLeft' || key === 'ArrowRight')) {
      (await import('../viewer.js')).step(key === 'ArrowLeft' ? -1 : 1);
    } else if (key === ' ' || key === 'k') {
      // A focused button would also take the space as a click.
      if (!media) return;
      if (video) { if (video.paused) video.play().catch(() => {}); else video.pause(); } else togglePlay();
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      if (!media) return;
      const d = key === 'ArrowLeft' ? -10 : 10;
      if (video) video.currentTime = Math.max(0, video.currentTime + d); else seekBy(d);
    } else if (key === 'ArrowUp' || key === 'ArrowDown') {
      if (!media) return;
      media.volume = Math.min(1, Math.max(0, media.volume + (key === 'ArrowUp' ? 0.1 : -0.1)));
    } else if (key === 'f' && video) {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else video.requestFullscreen().catch(() => {});
    } else {
      return;
    }
    ev.preventDefault();
  });
}
