// The page: a hash router over the screens, the search box, the walk banner
// and the keyboard. Each screen is a module with render(container, route);
// a new route gets a new container, so a screen still loading for an old
// route writes into a node that is no longer shown.
import { el, fill, note } from './dom.js';
import { initKeys } from './player/keys.js';
import { initAudio } from './player/audio.js';
import { watchWalks } from './screens/activity.js';
import { go } from './nav.js';
import { ApiError, NO_SESSION, sessionUser, signOut } from './api.js';

/** @typedef {{path: string[], q: URLSearchParams}} Route */

const screens = {
  folders: () => import('./screens/folders.js'),
  music: () => import('./screens/music.js'),
  videos: () => import('./screens/videos.js'),
  photos: () => import('./screens/photos.js'),
  search: () => import('./screens/search.js'),
  activity: () => import('./screens/activity.js'),
  playlists: () => import('./screens/playlists.js'),
  shares: () => import('./screens/shares.js'),
};

/** @returns {Route} */
function currentRoute() {
  const h = location.hash.replace(/^#\/?/, '');
  const qi = h.indexOf('?');
  const path = (qi < 0 ? h : h.slice(0, qi)).split('/').filter(Boolean).map(decodeURIComponent);
  return { path, q: new URLSearchParams(qi < 0 ? '' : h.slice(qi + 1)) };
}

let shown = 0;

async function show() {
  const route = currentRoute();
  const name = route.path[0] in screens ? route.path[0] : 'folders';
  for (const a of document.querySelectorAll('.tabs a')) {
    if (a.dataset.tab === name) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  const box = /** @type {HTMLInputElement} */ (document.getElementById('search-box'));
  if (name === 'search' && document.activeElement !== box) box.value = route.q.get('q') || '';
  const main = /** @type {HTMLElement} */ (document.getElementById('screen'));
  const container = el('div.screen', { dataset: { screen: name } });
  const token = ++shown;
  fill(main, container);
  try {
    const mod = await screens[name]();
    if (token !== shown) return;
    await mod.render(container, route);
  } catch (e) {
    if (token !== shown) return;
    if (e instanceof ApiError && e.code === NO_SESSION) {
      const signin = await import('./screens/signin.js');
      if (token === shown) signin.render(container, () => { showAccount(); show(); });
    } else {
      fill(container, note(String(e && e.message ? e.message : e), 'error'));
    }
  }
  if (token === shown) {
    container.dataset.ready = '1';
    document.body.dataset.screen = name;
  }
}

/** The signed-in user and a way out, when the server keeps sessions. */
async function showAccount() {
  const box = /** @type {HTMLElement} */ (document.getElementById('account'));
  const user = await sessionUser();
  box.hidden = !user;
  if (!user) return fill(box);
  fill(box, el('span.meta', null, user), el('button.act.signout', {
    type: 'button',
    onclick: async () => {
      await signOut().catch(() => {});
      showAccount();
      show();
    },
  }, 'Sign out'));
}

/** Shows the current screen again (after a walk finished, say). */
export function refresh() {
  show();
}

function initSearch() {
  const form = /** @type {HTMLFormElement} */ (document.getElementById('search-form'));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const q = String(new FormData(form).get('q') || '').trim();
    if (q) go('search', { q });
  });
}

window.addEventListener('hashchange', show);
initSearch();
initAudio(/** @type {HTMLElement} */ (document.getElementById('player')));
initKeys();
showAccount();
watchWalks(/** @type {HTMLElement} */ (document.getElementById('walk')), refresh);
show();
