// Uploads into a folder: files dropped on the folder's listing or picked
// with its Upload button go up in pieces (jwr), each piece showing progress.
// A piece that fails is sent again from the bytes the server has; a file
// dropped again after a reload continues where it stopped.
import * as api from './api.js';
import { el, fill, size } from './dom.js';

const PIECE = 1 << 20;

/** Where an unfinished upload of this file into this folder stands. @param {string} folder @param {File} f */
const resumeKey = (folder, f) => `brenla.up.${folder}.${f.name}.${f.size}.${f.lastModified}`;

/**
 * Sends one file; resolves when the server has all of it.
 * @param {string} folder @param {File} file @param {(done: number) => void} progress bytes the server has
 */
export async function uploadFile(folder, file, progress) {
  const key = resumeKey(folder, file);
  /** @type {{i:string, o:number}|null} */
  let at = JSON.parse(localStorage.getItem(key) || 'null');
  if (at) {
    // The bytes the server has of the file begun before.
    const [rec] = await api.items([at.i], 1).catch(() => []);
    at = rec && rec.c === 'p' && typeof rec.w === 'number' ? { i: at.i, o: rec.w } : null;
  }
  let tries = 0;
  for (;;) {
    const from = at ? at.o : 0;
    const piece = file.slice(from, Math.min(file.size, from + PIECE));
    const params = at ? { i: at.i, w: from }
      : { d: folder, f: file.name, s: file.size, t: Math.floor(file.lastModified / 1000) || 1, w: 0 };
    try {
      const r = await api.writePiece(params, piece, (n) => progress(from + n));
      tries = 0;
      if (r.e === 1) {
        localStorage.removeItem(key);
        progress(file.size);
        return r.i;
      }
      if (r.e !== 0 || !r.i || typeof r.o !== 'number') throw new api.ApiError('jwr', r.e, `upload refused (${r.e})`);
      at = { i: r.i, o: r.o };
      localStorage.setItem(key, JSON.stringify(at));
      progress(r.o);
    } catch (e) {
      if (++tries > 5) throw e;
      await new Promise((res) => setTimeout(res, 1000 * tries));
      if (at) {
        const [rec] = await api.items([at.i], 1).catch(() => []);
        if (rec && typeof rec.w === 'number') at.o = rec.w;
      }
    }
  }
}

/**
 * Makes `target` take dropped files and adds an Upload button to `bar`;
 * `done` runs after each batch.
 * @param {HTMLElement} target @param {HTMLElement} bar @param {string} folder @param {() => void} done
 */
export function acceptUploads(target, bar, folder, done) {
  const list = el('ul.uploads');
  const input = /** @type {HTMLInputElement} */ (el('input.upload-input', { type: 'file', multiple: true, hidden: true }));
  const send = async (/** @type {FileList|File[]} */ files) => {
    const jobs = [...files].map(async (f) => {
      const bar = el('progress', { max: f.size || 1, value: 0 });
      const state = el('span.meta', null, size(f.size));
      const row = el('li.upload', { dataset: { name: f.name } }, el('span.name', null, f.name), bar, state);
      list.append(row);
      try {
        await uploadFile(folder, f, (n) => { bar.value = n; fill(state, `${Math.floor((100 * n) / (f.size || 1))}%`); });
        fill(state, 'done');
        row.dataset.done = '1';
      } catch (e) {
        fill(state, `failed: ${e.message || e}`);
        row.dataset.failed = '1';
      }
    });
    await Promise.all(jobs);
    done();
  };
  input.addEventListener('change', () => { if (input.files && input.files.length) send(input.files); });
  bar.append(el('button.act.upload-btn', { type: 'button', onclick: () => input.click() }, 'Upload'), input, list);
  target.addEventListener('dragover', (e) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
    e.preventDefault();
    target.classList.add('drop');
  });
  target.addEventListener('dragleave', () => target.classList.remove('drop'));
  target.addEventListener('drop', (e) => {
    target.classList.remove('drop');
    if (!e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    send(e.dataTransfer.files);
  });
}
