// One overlay at a time over the page (the video player, the picture
// viewer), closed with its button, Escape or the back of the page.
import { el, fill } from './dom.js';

/** @type {(() => void)|null} */
let onClose = null;

/** @returns {HTMLElement} */
const layer = () => /** @type {HTMLElement} */ (document.getElementById('overlay'));

/**
 * Shows `content` in the overlay; `closed` runs when it goes away.
 * @param {HTMLElement} content @param {() => void} [closed]
 */
export function openOverlay(content, closed) {
  closeOverlay();
  const box = el('div.overlay-box', { attrs: { role: 'dialog', 'aria-modal': 'true' } }, content);
  fill(layer(), box);
  layer().hidden = false;
  document.body.classList.add('has-overlay');
  onClose = closed || null;
  return box;
}

export function closeOverlay() {
  const l = layer();
  if (l.hidden) return;
  const fn = onClose;
  onClose = null;
  if (fn) fn();
  l.hidden = true;
  l.replaceChildren();
  document.body.classList.remove('has-overlay');
}

/** Whether an overlay is open. */
export const overlayOpen = () => !layer().hidden;
