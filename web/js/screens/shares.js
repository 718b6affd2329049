// Shares: those made on this server (jsl) with their recipients, more
// recipients (jst) or withdrawal (jsd); those received are in received.js. An item is shared from any list with
// its "Share" button (jss); the link it gives opens #/shares/open/<id>/<token>,
// where a recipient sees what the share holds through the share page and
// opens each entry through it.
import * as api from '../api.js';
import { el, fill, note, baseName, size } from '../dom.js';
import { href } from '../nav.js';
import { title } from '../items.js';

/** @param {HTMLElement} root @param {import('../main.js').Route} route */
export async function render(root, route) {
  if (route.path[1] === 'open') return opened(root, route.path[2] || '', route.path[3] || '');
  const sub = route.path[1] === 'received' ? 'received' : 'made';
  const nav = el('nav.subtabs', { attrs: { 'aria-label': 'Shares' } }, [['made', 'Shared from here'], ['received', 'Shared with you']]
    .map(([k, label]) => el('a', { href: k === 'made' ? href('shares') : href('shares', k), attrs: k === sub ? { 'aria-current': 'page' } : {} }, label)));
  const body = el('section');
  fill(root, nav, body);
  if (sub === 'received') return (await import('./received.js')).render(body);
  const shares = await api.shares();
  fill(body, el('h1', null, 'Shares'), el('p.meta', null, 'What this server shares, and with whom. Share a song, video, picture or folder with the “Share” button of its row.'),
    shares.length ? el('ul.items.shares', null, shares.map((s) => shareRow(s))) : note('Nothing shared yet.'));
}

/** @param {api.Playlist} s */
function shareRow(s) {
  const row = el('li.item', { dataset: { id: s.i } });
  const more = /** @type {HTMLInputElement} */ (el('input.share-more', { type: 'text', placeholder: 'Add recipients', attrs: { 'aria-label': 'More recipients, separated by commas' } }));
  const status = el('span.share-status');
  const form = el('form.bar', null, more, el('button.act', { type: 'submit' }, 'Add'));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const who = recipientList(more.value);
    if (!who) return;
    try {
      await api.shareWithMore(s.i, who);
      more.value = '';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    } catch (err) {
      fill(status, note(failure(err), 'error'));
    }
  });
  const recipients = String(s.t || '').split(',').filter(Boolean);
  fill(row,
    el('div.open', null, el('span.text',
      el('span.name', s.n || s.i),
      el('span.meta', `With ${recipients.join(', ')} · ${s.j} ${s.j === 1 ? 'entry' : 'entries'} · ${new Date(s.c * 1000).toLocaleDateString()}`),
      s.d ? el('span.meta.share-message', s.d) : null)),
    el('span.actions', null, form, status, el('button.act.share-withdraw', {
      type: 'button', title: 'Stop sharing',
      onclick: async () => { await api.withdrawShare(s.i); row.remove(); },
    }, 'Withdraw')));
  return row;
}

/** Recipients as typed ("a@x, b@y") as the server keeps them ("a@x,b@y"). @param {string} text */
const recipientList = (text) => text.split(',').map((r) => r.trim()).filter(Boolean).join(',');

/** What a refusal of the registration service means to the person sharing. @param {unknown} err */
function failure(err) {
  const code = err instanceof api.ApiError ? err.code : 0;
  if (code === -43 || code === -17) return 'Saved here, but the sharing service did not confirm it: the recipients may not see it yet.';
  return `Sharing failed: ${err instanceof Error ? err.message : err}`;
}

/**
 * A small form next to `anchor` that shares one item (jss) and then shows
 * the link to send.
 * @param {HTMLElement} anchor @param {api.Item} it
 */
export function shareItem(anchor, it) {
  document.querySelector('.share-menu')?.remove();
  const who = /** @type {HTMLInputElement} */ (el('input', { type: 'text', name: 'to', placeholder: 'Recipients (e-mail, comma between)', required: true }));
  const message = /** @type {HTMLInputElement} */ (el('input', { type: 'text', name: 'message', placeholder: 'Message' }));
  const priv = /** @type {HTMLInputElement} */ (el('input', { type: 'checkbox', name: 'private' }));
  const out = el('div.share-out');
  const form = el('form.share-menu.pl-menu', { attrs: { role: 'dialog', 'aria-label': 'Share' } },
    who, message, el('label', null, priv, ' Only for signed-in recipients'), el('button.act', { type: 'submit' }, 'Share'), out);
  form.addEventListener('click', (e) => e.stopPropagation());
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const r = await api.share([it.i], { to: recipientList(who.value), name: title(it), message: message.value, private: priv.checked, home: location.origin });
      const link = `${location.origin}/${href('shares', 'open', r.i, r.t)}`;
      fill(out, el('span.meta', null, 'Send this link:'), el('input.share-link', { type: 'text', readOnly: true, value: link }));
    } catch (err) {
      fill(out, note(failure(err), 'error'));
    }
  });
  anchor.after(form);
  who.focus();
  const close = (/** @type {Event} */ e) => {
    if (!form.contains(/** @type {Node} */ (e.target))) { form.remove(); document.removeEventListener('click', close, true); }
  };
  setTimeout(() => document.addEventListener('click', close, true));
}

/** A share as its recipient sees it. @param {HTMLElement} root @param {string} id @param {string} token */
async function opened(root, id, token) {
  let share;
  try {
    share = await api.shareListing(id, token);
  } catch {
    return fill(root, el('h1', null, 'Shared with you'), note('This share does not exist any more, or it is not yours to open.', 'error'));
  }
  const entries = share.l || [];
  fill(root, el('h1', null, 'Shared with you'),
    entries.length ? el('ul.items.shared', null, entries.map((it) => el('li.item', { dataset: { id: it.i } },
      el('a.open', { href: api.sharedUrl(id, token, it.i), target: '_blank', rel: 'noopener' },
        el('span.text', el('span.name', it.c ? title(it) : baseName(it.n || it.i)),
          el('span.meta', it.s ? size(it.s) : ''))))))
      : note('This share is empty.'));
}
