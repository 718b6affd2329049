// Sign-in, shown in place of any screen whose command the server refused for
// want of a session (a server with sessions on; LAN-only use needs none).
// The password never leaves the page: the server gets a digest over its own
// challenge (jt, ja) and answers with its session cookie.
import * as api from '../api.js';
import { el, fill, note } from '../dom.js';

/** Why this server refused a sign-in. @param {unknown} err */
function refusal(err) {
  const code = err instanceof api.ApiError ? err.code : 0;
  if (code === -23 || code === -22) return 'The user name or the password is wrong.';
  if (code === -41) return 'This account is not activated yet.';
  if (code === -24) return 'The clocks of this device and the server differ too much.';
  return `Sign-in failed: ${err instanceof Error ? err.message : err}`;
}

/**
 * @param {HTMLElement} root
 * @param {() => void} done called once signed in
 */
export function render(root, done) {
  const form = signInForm({
    lead: [el('h1', null, 'Sign in'), el('p.meta', null, 'This server asks who you are before it shows its library.')],
    submit: api.signIn, refusal, done,
  });
  fill(root, form);
  form.querySelector('input')?.focus();
}

/**
 * A user name and password form, for this server or the sharing service.
 * The password field is emptied after every try.
 * @param {{ lead: Node[], submit: (user: string, password: string) => Promise<unknown>,
 *           refusal: (err: unknown) => string, done: () => void,
 *           selector?: string, prefix?: string }} o
 *   selector: the form's element and classes; prefix: before the fields' names
 */
export function signInForm({ lead, submit, refusal, done, selector = 'form.signin', prefix = '' }) {
  const user = /** @type {HTMLInputElement} */ (el('input', { type: 'text', name: `${prefix}user`, autocomplete: 'username', required: true }));
  const password = /** @type {HTMLInputElement} */ (el('input', { type: 'password', name: `${prefix}password`, autocomplete: 'current-password', required: true }));
  const button = /** @type {HTMLButtonElement} */ (el('button.act', { type: 'submit' }, 'Sign in'));
  const status = el('div.signin-status');
  const form = el(selector, null, ...lead,
    el('label', null, el('span', null, 'E-mail or user name'), user),
    el('label', null, el('span', null, 'Password'), password),
    button, status);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    button.disabled = true;
    fill(status);
    try {
      await submit(user.value.trim(), password.value);
      done();
    } catch (err) {
      fill(status, note(refusal(err), 'error'));
    } finally {
      password.value = '';
      button.disabled = false;
    }
  });
  return form;
}
