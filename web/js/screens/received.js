// Shares received: what others shared with the user, as the sharing service
// lists it (jms). Each opens on the sharer's server, at the address the
// sharer's page gave (p0), through the recipient view #/shares/open/<id>/<token>;
// opening marks it read (jsf), and the user can mark it unread again or
// remove it from the list (jds). Without a session at the sharing service
// the screen offers its sign-in, which goes through this server (jsvi); the
// service's session then lives in a cookie the page cannot read.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';
import { href } from '../nav.js';
import { signInForm } from './signin.js';

const PAGE = 50;

/** @param {HTMLElement} root */
export async function render(root) {
  const list = el('ul.items.received');
  const status = el('div.received-status');
  fill(root, el('h1', null, 'Shared with you'),
    el('p.meta', null, 'What others shared with you. A share opens on its sharer’s server.'), status, list);
  let page;
  try {
    page = await api.receivedShares(PAGE, 0);
  } catch (err) {
    if (err instanceof api.ApiError && err.code === api.NO_SESSION) return fill(status, serviceSignIn(() => render(root)));
    return fill(status, note(unavailable(err), 'info'));
  }
  const signOut = el('button.act.service-signout', {
    type: 'button',
    onclick: async () => {
      signOut.disabled = true;
      try {
        await api.serviceSignOut();
      } catch {
        // Whatever the service said, the cookie is gone.
      }
      render(root);
    },
  }, 'Sign out of the sharing service');
  root.append(el('p.received-account', null, signOut));
  const shown = [];
  const more = el('button.act.received-more', { type: 'button' }, 'More');
  const add = (/** @type {api.ReceivedShare[]} */ rows) => {
    shown.push(...rows);
    list.append(...rows.map((s) => row(s, shown, list, status)));
  };
  add(page.l);
  const total = page.c ?? page.l.length;
  if (!shown.length) fill(status, note('Nobody has shared anything with you yet.'));
  if (total > shown.length) {
    more.addEventListener('click', async () => {
      const next = await api.receivedShares(PAGE, shown.length);
      add(next.l);
      if (!next.l.length || shown.length >= total) more.remove();
    });
    list.after(more);
  }
}

/** What the page can say when the sharing service could not be asked. @param {unknown} err */
function unavailable(err) {
  const code = err instanceof api.ApiError ? err.code : 0;
  if (code === -17) {
    return 'Shares sent to you are kept by the sharing service, and this server could not reach it, so they cannot be listed here.';
  }
  if (code === -43) return 'The sharing service did not answer. Try again later.';
  return `The shares sent to you could not be listed: ${err instanceof Error ? err.message : err}`;
}

/** Why the sharing service refused a sign-in. @param {unknown} err */
function refusal(err) {
  const code = err instanceof api.ApiError ? err.code : 0;
  if (code === -22 || code === -23) return 'The user name or the password is wrong.';
  if (code === -41) return 'This account is not activated yet.';
  if (code === api.NO_SESSION) return 'Sign in to this server first, then to the sharing service.';
  if (code === -43) return 'The sharing service did not answer. Try again later.';
  if (code === -17 || code === -12) return 'This server could not reach the sharing service.';
  return `Sign-in failed: ${err instanceof Error ? err.message : err}`;
}

/**
 * The sharing service's sign-in, for a browser that has no session there.
 * @param {() => void} done called once signed in
 */
function serviceSignIn(done) {
  return signInForm({
    lead: [el('p.meta', null, 'Shares sent to you are kept by the sharing service. Sign in with your account there to list them.')],
    submit: api.serviceSignIn, refusal, done, selector: 'form.signin.service-signin', prefix: 'service-',
  });
}

/** The sharer as people know them: "Ann Lee (ann)". @param {api.ReceivedShare} s */
export function sharerName(s) {
  const full = [s.fn, s.ln].filter(Boolean).join(' ');
  if (full && s.r) return `${full} (${s.r})`;
  return full || s.r || 'Someone';
}

/**
 * Where the share opens: the recipient view of the sharer's server, when the
 * share names one by a web address. Anything but http(s) is no link.
 * @param {api.ReceivedShare} s
 */
export function openAddress(s) {
  let base;
  try {
    base = new URL(String(s.p0 || ''));
  } catch {
    return '';
  }
  if (base.protocol !== 'http:' && base.protocol !== 'https:') return '';
  return `${base.origin}/${href('shares', 'open', s.i, s.t)}`;
}

const states = { 0: 'New', 2: 'Unread', 3: 'Shared again', 4: 'Withdrawn by the sharer' };

/**
 * @param {api.ReceivedShare} s @param {api.ReceivedShare[]} shown every row listed
 * @param {HTMLElement} list @param {HTMLElement} status
 */
function row(s, shown, list, status) {
  const li = el('li.item', { dataset: { id: s.i, device: s.d } });
  const state = el('span.badge');
  const toggle = el('button.act.received-mark', { type: 'button' });
  const showState = () => {
    const label = states[/** @type {0|2|3|4} */ (s.f)] || '';
    state.textContent = label;
    state.hidden = !label;
    li.classList.toggle('unread', s.f !== 1 && s.f !== 4);
    toggle.textContent = s.f === 1 ? 'Mark unread' : 'Mark read';
    toggle.hidden = s.f === 4;
  };
  const mark = async (/** @type {boolean} */ read) => {
    try {
      await api.markReceived(s.i, s.d, read);
      s.f = read ? 1 : 2;
      showState();
    } catch {
      // The mark is a convenience: the share opens all the same.
    }
  };
  toggle.addEventListener('click', () => mark(s.f !== 1));
  const link = s.f === 4 ? '' : openAddress(s);
  const when = new Date((s.u || s.c) * 1000);
  const text = el('span.text',
    el('span.name', s.n || 'A share'),
    el('span.meta.received-from', `From ${sharerName(s)} · ${when.toLocaleDateString()}`),
    s.m ? el('span.meta.share-message', s.m) : null);
  const opener = link
    ? el('a.open', { href: link, target: '_blank', rel: 'noopener', onclick: () => { if (s.f !== 1) mark(true); } }, text)
    : el('div.open', null, text);
  const remove = el('button.act.received-remove', {
    type: 'button', title: 'Remove from this list',
    onclick: async () => {
      // The share id alone would also remove another server's share of the same id.
      const twin = shown.some((o) => o !== s && o.i === s.i && o.d !== s.d);
      try {
        await api.removeReceived(s.i, twin ? s.d : undefined);
        shown.splice(shown.indexOf(s), 1);
        li.remove();
        if (!list.children.length) fill(status, note('Nobody has shared anything with you yet.'));
      } catch (err) {
        fill(status, note(`Could not remove it: ${err instanceof Error ? err.message : err}`, 'error'));
      }
    },
  }, 'Remove');
  fill(li, opener, el('span.actions', null, state, toggle, remove));
  showState();
  return li;
}
