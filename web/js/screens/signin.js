// Sign-in, shown in place of any screen whose command the server refused for
// want of a session (a server with sessions on; LAN-only use needs none).
// The password never leaves the page: the server gets a digest over its own
// challenge (jt, ja) and answers with its session cookie.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';

/**
 * @param {HTMLElement} root
 * @param {() => void} done called once signed in
 */
export function render(root, done) {
  const user = /** @type {HTMLInputElement} */ (el('input', { type: 'text', name: 'user', autocomplete: 'username', required: true }));
  const password = /** @type {HTMLInputElement} */ (el('input', { type: 'password', name: 'password', autocomplete: 'current-password', required: true }));
  const button = /** @type {HTMLButtonElement} */ (el('button.act', { type: 'submit' }, 'Sign in'));
  const status = el('div.signin-status');
  const form = el('form.signin', null,
    el('h1', null, 'Sign in'),
    el('p.meta', null, 'This server asks who you are before it shows its library.'),
    el('label', null, el('span', null, 'E-mail or user name'), user),
    el('label', null, el('span', null, 'Password'), password),
    button, status);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    button.disabled = true;
    fill(status);
    try {
      await api.signIn(user.value.trim(), password.value);
      password.value = '';
      done();
    } catch (err) {
      const code = err instanceof api.ApiError ? err.code : 0;
      const why = code === -23 || code === -22 ? 'The user name or the password is wrong.'
        : code === -41 ? 'This account is not activated yet.'
        : code === -24 ? 'The clocks of this device and the server differ too much.'
        : `Sign-in failed: ${err instanceof Error ? err.message : err}`;
      fill(status, note(why, 'error'));
    } finally {
      button.disabled = false;
    }
  });
  fill(root, form);
  user.focus();
}
