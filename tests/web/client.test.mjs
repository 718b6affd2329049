// The web client in a real browser: Debian's chromium, headless, against the
// built server on a copy of the fixture library. Each screen must show what
// the server's commands answer; songs and videos must play (MP3 and MP4 as
// they are, Matroska through HLS with a seek); a tag holding markup must
// show as text and run nothing. Screenshots of every screen at desktop and
// phone size go to BRENLA_TEST_OUT.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import crypto from 'node:crypto';
import path from 'node:path';
import { Server, env, run, until, openBrowser } from './harness.mjs';

const XSS = '<img src=x onerror="window.__xss=1">';
const RECIPIENTS = ['bob@example.org', 'carol@example.org'];
/** The lines of vx.cnf that make a home server use the registration server. @param {string} more */
const serviceCnf = (more) => `${more}myDCURL https://127.0.0.1:${reg.startup()[2]}\nvxCAFile ${reg.dir}/u.cert.pem\n`;
const BOB_PASSWORD = 'sea-and-sand';
/** The stored form of a password, as the page makes it. @param {string} user @param {string} password */
const passwordDigest = (user, password) => crypto.createHash('sha1').update(`${user.toLowerCase()}${password}quillmarten`).digest('hex');
const desktop = { width: 1280, height: 800 };
// Only the size: a change of isMobile would reload the page.
const phone = { width: 390, height: 844 };

/** @type {Server} */ let server;
/** @type {Server} */ let reg;
/** @type {Record<string, string>} */ let regSessions;
/** @type {import('puppeteer-core').Browser} */ let browser;
/** @type {import('puppeteer-core').Page} */ let page;
let lib = '';
const pageErrors = [];

before(async () => {
  fs.mkdirSync(env.out, { recursive: true });
  // The registration server (the same program in its other role) first, on a
  // TLS port it picks: the server tells it of each share, and its recipients
  // list what they received through the server. The device's account is made
  // at its first message.
  reg = new Server('client_reg', 'httpsPort 0\nhttpsAnyPort 1\nvxRegServer 1\nmainServer 1\n');
  await reg.start([`useradd ${RECIPIENTS[0]} ${passwordDigest(RECIPIENTS[0], BOB_PASSWORD)} Bob;Brown`,
    ...RECIPIENTS.map((u) => `session ${u}`)]);
  regSessions = await reg.sessions(RECIPIENTS);
  const regPort = Number(reg.startup()[2]);
  assert.ok(regPort > 0, reg.startup().join(' '));
  server = new Server('client', serviceCnf('vxSessionTTL 0\n'));
  lib = path.join(server.dir, 'lib');
  fs.mkdirSync(path.join(lib, 'video'), { recursive: true });
  run('cp', ['-rp', path.join(env.fixtures, 'music'), path.join(env.fixtures, 'photos'), path.join(env.fixtures, 'odd names'), lib]);
  run('cp', ['-rp', path.join(env.fixtures, 'video', 'clip.mp4'), path.join(env.fixtures, 'video', 'Film'), path.join(lib, 'video')]);
  fs.rmSync(path.join(lib, 'photos', 'large'), { recursive: true, force: true });
  // A song whose tags are markup.
  run('/usr/bin/ffmpeg', ['-v', 'error', '-i', path.join(lib, 'music/loose/untagged.mp3'), '-c', 'copy',
    '-metadata', `title=${XSS}`, '-metadata', `artist=${XSS}`, '-metadata', 'album=Markup',
    path.join(lib, 'music/loose/markup.mp3')]);
  // Files of the library that a browser would run.
  fs.mkdirSync(path.join(lib, 'notes'));
  fs.writeFileSync(path.join(lib, 'notes/page.html'), '<script>parent.__xss=1</script>');
  fs.writeFileSync(path.join(lib, 'notes/tool.js'), 'window.__xss=1');
  await server.start();
  await server.mount(lib);
  // Video frames are made beside the walk; the video table holds only videos that have one.
  await until(async () => {
    const t = await server.get('/jph?c=v&t=1');
    return (t.c ?? 0) >= 3;
  }, 'the video thumbnails', 120000, 500);
  browser = await openBrowser();
  page = await browser.newPage();
  await page.setViewport(desktop);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('dialog', (d) => { pageErrors.push(`dialog: ${d.message()}`); d.dismiss(); });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (reg) await reg.stop();
});

/** Opens a route and waits for its screen to be drawn. */
async function goto(hash) {
  await page.evaluate(() => import('/js/overlay.js').then((m) => m.closeOverlay()));
  await page.evaluate(() => {
    const old = document.querySelector('#screen > .screen');
    if (old) old.dataset.old = '1';
  });
  await page.evaluate((h) => {
    // The same route again draws it again, as a click on its tab would.
    if (location.hash === h) window.dispatchEvent(new HashChangeEvent('hashchange'));
    else location.hash = h;
  }, hash);
  await page.waitForSelector('#screen > .screen[data-ready]:not([data-old])', { timeout: 30000 });
  const err = await page.$eval('#screen', (m) => m.querySelector('.note.error')?.textContent || '');
  assert.equal(err, '', `${hash} shows an error`);
}

/** The texts of the elements matching sel. */
const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const baseName = (p) => p.slice(p.lastIndexOf('/') + 1);
const sorted = (a) => [...a].sort();

/** The page at desktop and phone size, as PNG files. */
async function shot(name) {
  for (const [label, vp] of [['desktop', desktop], ['phone', phone]]) {
    await page.setViewport(vp);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete), { timeout: 10000 }).catch(() => {});
    await page.screenshot({ path: path.join(env.out, `${name}-${label}.png`) });
  }
  await page.setViewport(desktop);
}

test('the page comes with a policy that runs only its own scripts', async () => {
  const res = await fetch(`${server.base}/`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-security-policy') || '', /script-src 'self'/);
  const html = await res.text();
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/, 'no inline script');
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');
  for (const f of ['/js/vendor/hls.min.mjs', '/js/vendor/hls.worker.js', '/noart.jpg']) {
    assert.equal((await fetch(server.base + f)).status, 200, f);
  }
  await page.goto(`${server.base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#screen > .screen[data-ready]');
});

test('library files that could run script cannot act as the page', async () => {
  const vol = (await server.get('/jvol')).volumes[0].v;
  for (const [file, check] of [
    ['notes/page.html', (r) => assert.equal(r.headers.get('content-security-policy'), 'sandbox')],
    ['notes/tool.js', (r) => assert.match(r.headers.get('content-type'), /^text\/plain/)],
  ]) {
    // The id as listings write it, with the file's extension.
    const bare = (await server.get(`/jrfi?v=${vol}&f=${encodeURIComponent(file)}`)).f;
    const id = (await server.get(`/jfi?f=${bare}&d=1`)).f[0].i;
    const r = await fetch(`${server.base}/${id}`);
    assert.equal(r.status, 200, file);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff');
    check(r);
  }
});

test('folders: the volume root, then a folder, list what jls lists', async () => {
  const vols = (await server.get('/jvol')).volumes;
  const root = vols[0].i;
  await goto(`#/folders/${root}`);
  const rootNames = (await server.get(`/jls?f=${root}&d=1`)).f.map((r) => baseName(r.f));
  assert.deepEqual(sorted(await texts('.listing .item .name')), sorted(rootNames));
  await shot('folders-root');

  const music = (await server.get(`/jls?f=${root}&d=1`)).f.find((r) => r.f === 'music');
  const harbour = (await server.get(`/jls?f=${music.i}&d=1`)).f.find((r) => r.f === 'music/Harbour Songs');
  await goto(`#/folders/${harbour.i}`);
  const songs = (await server.get(`/jls?f=${harbour.i}&d=2`)).f;
  assert.deepEqual(sorted(await texts('.listing .item .name')), sorted(songs.map((s) => s.p?.p1 || baseName(s.f))));
  assert.deepEqual(await texts('.crumbs a'), [vols[0].vname || 'Home', 'music']);
  // The tree is drawn after the listing, by requests of its own.
  await page.waitForFunction(() => [...document.querySelectorAll('.tree a')].some((a) => a.textContent === 'Harbour Songs'));
  // Download: the file under its own name.
  const link = await page.$eval('.listing .item a[download]', (a) => a.href);
  const dl = await fetch(link);
  assert.equal(dl.status, 200);
  assert.match(dl.headers.get('content-disposition') || '', /^attachment; filename="01 Morning Light\.mp3"/);
  await dl.arrayBuffer();
  await shot('folder');
});

test('music: artists, albums, album artists, genres and an album as the views answer', async () => {
  await server.get('/jph?c=a&t=1');
  await goto('#/music/artists');
  const artists = (await server.get('/jaa?h=1&a=0')).l.map((r) => r.g);
  assert.deepEqual(await texts('.cards .card .name'), artists);
  await shot('music-artists');

  await goto('#/music/albums');
  const albums = (await server.get('/jaa?h=1&a=2')).l.map((r) => (r.g === '#' ? 'No album' : r.g));
  assert.deepEqual(await texts('.cards .card .name'), albums);
  const arts = await page.$$eval('.cards .card img.art', (els) => els.map((e) => e.getAttribute('src')));
  assert.ok(arts.some((a) => /^\/\.a[0-9a-f]+x[0-9a-f]+\.jpg$/.test(a)), `album art among ${arts}`);
  await page.waitForFunction(() => [...document.querySelectorAll('.cards img.art')]
    .some((i) => /\/\.a[0-9a-f]+x/.test(i.src) && i.complete && i.naturalWidth > 0), { timeout: 10000 });
  await shot('music-albums');

  await goto('#/music/albumartists');
  const aas = (await server.get('/jag?h=1&f=pc&o=a')).l.filter((r) => r.g).map((r) => r.g);
  assert.deepEqual(await texts('.names .name'), aas);

  await goto('#/music/genres');
  assert.deepEqual(await texts('.cards .card .name'), (await server.get('/jaa?h=1&a=10')).l.map((r) => r.g));
  await shot('music-genres');

  const harbour = (await server.get('/jaa?h=1&a=2')).l.find((r) => r.g === 'Harbour Songs');
  await goto(`#/music/album?v=${harbour.v}&d=${encodeURIComponent(harbour.d)}&g=${encodeURIComponent(harbour.g)}`);
  assert.deepEqual(await texts('.items .item .name'), ['Morning Light', 'Tide and Stone']);
  await shot('music-album');

  await goto('#/music/artist?n=Aster%20Vale');
  const ofArtist = (await server.get(`/jaa?h=1&a=5&n=${encodeURIComponent('Aster Vale')}`)).l.map((r) => r.a);
  assert.deepEqual(await texts('.cards .card .name'), ofArtist);

  await goto('#/music/songs');
  const all = (await server.get('/jmr?h=1&d=2&l=100')).f.map((r) => r.p?.p1 || baseName(r.f));
  assert.deepEqual(await texts('.items .item .name'), all);
});

test('videos: series and all videos as the views answer', async () => {
  await server.get('/jph?c=v&t=1');
  await goto('#/videos/series');
  assert.deepEqual(await texts('.cards .card .name'), (await server.get('/jaa?h=2&a=3')).l.map((r) => r.g));
  await shot('videos-series');
  await goto('#/videos/all');
  const ids = (await server.get('/jmr?h=2&d=1&l=60')).f.map((r) => r.i);
  assert.deepEqual(await page.$$eval('.cards .card', (els) => els.map((e) => e.dataset.id)), ids);
  await shot('videos-all');
});

test('photos: months of thumbnails, the large picture, turning it', async () => {
  await server.get('/jph?c=i&t=1');
  await goto('#/photos');
  const groups = await server.get('/jtg?h=3&f=p4&g=m&t=120');
  const ids = groups.l.flatMap((g) => g.l.map((p) => p.i));
  assert.ok(ids.length >= 5, `pictures: ${ids}`);
  assert.deepEqual(await page.$$eval('.photo', (els) => els.map((e) => e.dataset.id)), ids);
  assert.deepEqual(await page.$$eval('.month', (els) => els.map((e) => e.dataset.month)), groups.l.map((g) => g.g));
  await shot('photos');

  await page.click(`.photo[data-id="${ids[0]}"] button`);
  await page.waitForSelector('.viewer img.large[data-loaded]', { timeout: 20000 });
  const big = await page.$eval('.viewer img.large', (i) => [i.naturalWidth, i.getAttribute('src')]);
  assert.ok(big[0] > 300, `large picture ${big}`);
  assert.match(big[1], /t=q$/);
  await shot('photo-viewer');
  const before = (await server.get(`/jfi?f=${ids[0]}&d=1`)).f[0].o;
  await page.click('.viewer button[title="Turn right"]');
  await until(async () => (await server.get(`/jfi?f=${ids[0]}&d=1`)).f[0].o === ((before + 1) % 4), 'jor');
  // The viewer and the thumbnail behind it turn as well.
  await page.waitForSelector(`.viewer img.large.rot-${(before + 1) % 4}`);
  await page.waitForSelector(`.photo[data-id="${ids[0]}"] img.rot-${(before + 1) % 4}`);
  await page.click('.viewer button[title="Turn left"]');
  await until(async () => (await server.get(`/jfi?f=${ids[0]}&d=1`)).f[0].o === before, 'jor back');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#overlay', { hidden: true });
});

test('search: the page finds what jsi finds for its expression', async () => {
  await goto('#/search?q=Harbour');
  const expr = await page.evaluate(() => import('/js/screens/search.js').then((m) => m.searchExpression('Harbour')));
  const found = await server.get(`/jsi?s=${encodeURIComponent(expr)}&d=2`);
  assert.ok(found.f.length >= 2);
  assert.deepEqual(await page.$$eval('.results .item', (els) => els.map((e) => e.dataset.id)), found.f.map((r) => r.i));
  assert.deepEqual(await texts('.results .item .name'), found.f.map((r) => r.p?.p1 || baseName(r.f)));
  await shot('search');
});

test('a tag holding markup is shown as text and runs nothing', async () => {
  const songs = (await server.get(`/jsi?s=${encodeURIComponent("p3='Markup'")}&d=2`)).f;
  assert.equal(songs.length, 1);
  // The artist as the server writes it (it capitalises words).
  const artist = (await server.get('/jaa?h=1&a=0')).l.map((r) => r.g).find((g) => /onerror/i.test(g));
  assert.ok(artist, 'the markup artist is a view row');
  await goto('#/music/artists');
  assert.ok((await texts('.cards .card .name')).includes(artist), 'the artist is listed by its text');
  await goto(`#/search?q=Markup`);
  assert.deepEqual(await texts('.results .item .name'), [XSS]);
  await page.click(`.results .item[data-id="${songs[0].i}"] .open`);
  await page.waitForSelector('#player:not([hidden]) .p-title');
  assert.equal(await page.$eval('#player .p-title', (e) => e.textContent), XSS);
  const ran = await page.evaluate(() => ({
    xss: typeof window.__xss, imgs: [...document.querySelectorAll('img')].filter((i) => i.getAttribute('src') === 'x').length,
  }));
  assert.deepEqual(ran, { xss: 'undefined', imgs: 0 });
  await page.evaluate(() => document.querySelector('audio[data-role]')?.pause());
});

test('an MP3 plays as the file itself, with its media session and the space key', async () => {
  const harbour = (await server.get('/jaa?h=1&a=2')).l.find((r) => r.g === 'Harbour Songs');
  await goto(`#/music/album?v=${harbour.v}&d=${encodeURIComponent(harbour.d)}&g=${encodeURIComponent(harbour.g)}`);
  await page.click('.items .item:nth-child(2) .open');  // Tide and Stone: 187 s
  const playing = () => page.evaluate(() => {
    const a = [...document.querySelectorAll('audio')].find((x) => !x.paused);
    return a ? { t: a.currentTime, src: a.src } : null;
  });
  const p = await until(async () => { const s = await playing(); return s && s.t > 1.5 ? s : null; }, 'the MP3 to play', 30000);
  assert.match(p.src, /\/\.f[0-9a-f]+x[0-9a-f]+\.mp3$/, 'the file itself, no conversion');
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), 'Tide and Stone');
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.artist), 'Aster Vale');
  await shot('player');
  await page.keyboard.press('Space');
  await until(async () => !(await playing()), 'space to pause');
  await page.keyboard.press('Space');
  await until(playing, 'space to play again');
  // Play next puts a song after the current one in the queue.
  await page.click('.items .item:nth-child(1) button[title="Play next"]');
  await page.click('#player .p-queue-btn');
  assert.deepEqual(await texts('#player .p-queue .q-play .name'), ['Morning Light', 'Tide and Stone', 'Morning Light']);
  await page.evaluate(() => { for (const a of document.querySelectorAll('audio')) a.pause(); });
});

test('an MP4 with H.264 plays as the file itself', async () => {
  const clip = (await server.get('/jmr?h=2&d=2&l=60')).f.find((r) => r.f === 'video/clip.mp4');
  await page.evaluate((it) => import('/js/player/video.js').then((m) => m.playVideo(it)), clip);
  const v = await until(() => page.evaluate(() => {
    const x = document.querySelector('#overlay video');
    return x && x.currentTime > 1 ? { mode: x.dataset.mode, src: x.currentSrc } : null;
  }), 'the MP4 to play', 30000);
  assert.equal(v.mode, 'file');
  assert.match(v.src, /\/\.f[0-9a-f]+x[0-9a-f]+\.mp4$/);
  await page.keyboard.press('Escape');
});

test('a Matroska video plays through HLS, and a seek to the middle plays there', async () => {
  const film = (await server.get('/jmr?h=2&d=2&l=60')).f.find((r) => r.f === 'video/Film/Film.mkv');
  const duration = Number(film.p.p1);
  await goto('#/videos/all');
  await page.click(`.cards .card[data-id="${film.i}"] .card-link`);
  await page.waitForSelector('#overlay video');
  assert.equal(await page.$eval('#overlay video', (v) => v.dataset.mode), 'hls');
  await until(() => page.$eval('#overlay video', (v) => v.currentTime > 3), 'currentTime past 3 s', 60000, 200);
  await shot('video');
  const target = Math.floor(duration / 2);
  await page.$eval('#overlay video', (v, t) => { v.currentTime = t; }, target);
  // Playing again: the position moves on from where it landed.
  const landed = await until(() => page.$eval('#overlay video', (v) => (!v.seeking && !v.paused && v.readyState >= 3 ? v.currentTime : 0)),
    'the seek to play', 60000, 100);
  const later = await until(() => page.$eval('#overlay video', (v, l) => (v.currentTime > l + 0.5 ? v.currentTime : 0), landed),
    'playback after the seek', 30000, 100);
  assert.ok(Math.abs(landed - target) <= 2, `asked ${target}, landed at ${landed}`);
  assert.ok(later > target, `went on to ${later}`);
  // Its subtitle tracks from the server's archive, the first one showing cues.
  const subs = await until(() => page.$eval('#overlay video', (v) => Number(v.dataset.subtitles || 0)), 'subtitle tracks', 30000);
  assert.ok(subs >= 2, `${subs} tracks`);
  const cue = await until(() => page.$eval('#overlay video', (v) => {
    const t = v.textTracks[0];
    return t && t.mode === 'showing' && t.activeCues && t.activeCues.length ? t.activeCues[0].text : '';
  }), 'a cue on screen', 30000, 100);
  assert.match(cue, /\b5[12]\b/, 'the cue of the time played');
  assert.deepEqual(await page.$eval('#overlay video', (v) => [...v.textTracks].filter((t) => t.mode === 'showing').map((t) => t.label)), [await page.$eval('#overlay video', (v) => v.textTracks[0].label)]);
  await shot('video-subtitles');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#overlay', { hidden: true });
});

test('activity: the walk of each folder as job reports it, and a banner while one runs', async () => {
  const vols = (await server.get('/job')).l.find((e) => e.s === 'v').d.l;
  await goto('#/activity');
  const lines = await texts('.activity .item .meta');
  assert.equal(lines.length, vols.length);
  assert.ok(lines[0].endsWith(` · ${vols[0].c[0]} files: ${vols[0].c[1]} songs, ${vols[0].c[2]} videos, ${vols[0].c[3]} pictures`), lines[0]);
  await shot('activity');
  // A server in the middle of a first walk: the banner shows it, then goes
  // once the walk is over (the real reply).
  const walking = { s: 0, l: [{ s: 'v', d: { l: [{ m: lib, n: 'unknown', v: vols[0].v, i: 1, c: [120, 40, 3, 77, 0, 0, 0] }] } }], t: 0 };
  const fake = (req) => {
    if (new URL(req.url()).pathname === '/job') req.respond({ status: 200, contentType: 'application/json', body: `${JSON.stringify(walking)}\n` });
    else req.continue();
  };
  await page.setRequestInterception(true);
  page.on('request', fake);
  try {
    await page.waitForSelector('#walk:not([hidden])', { timeout: 20000 });
    assert.equal(await page.$eval('#walk', (e) => e.textContent), 'lib: walking the folders · 120 files: 40 songs, 3 videos, 77 pictures');
    await shot('walk-banner');
  } finally {
    page.off('request', fake);
    await page.setRequestInterception(false);
  }
  await page.waitForSelector('#walk', { hidden: true, timeout: 20000 });
});

test('conversion queue: a video asked for in the player is listed, taken off and the queue steered', async () => {
  await goto('#/activity');
  await page.click('.bar button:nth-child(1)');  // pause: the asked-for row stays queued
  const film = (await server.get('/jmr?h=2&d=2&l=60')).f.find((r) => r.f === 'video/Film/Film.mkv');
  await page.evaluate((it) => import('/js/player/video.js').then((m) => m.playVideo(it)), film);
  await page.click('#overlay .v-convert');
  await page.waitForFunction(() => document.querySelector('#overlay .v-convert')?.textContent === 'Queued');
  await page.keyboard.press('Escape');
  const queued = (await server.get('/jtx?c=l&q=p&d=1')).f.map((r) => r.f.i);
  assert.deepEqual(queued, [film.i]);
  await goto('#/activity');
  assert.deepEqual(await page.$$eval('.queue .item', (els) => els.map((e) => e.dataset.id)), queued);
  // Asked for without a letter: the queue makes the next variant the video lacks.
  assert.deepEqual(await texts('.queue .item .meta'), ['next variant due']);
  await shot('activity-queue');
  await page.click(`.queue .item[data-id="${film.i}"] button`);
  await until(async () => !(await server.get('/jtx?c=l&q=p&d=1')).f, 'the row to go');
  await page.waitForSelector('.queue .item', { hidden: true });
  await page.click('.bar button:nth-child(2)');  // continue
});

test('upload: a 5 MB file sent from the folder screen appears in that folder', async () => {
  const vols = (await server.get('/jvol')).volumes;
  const notes = (await server.get(`/jls?f=${vols[0].i}&d=1`)).f.find((r) => r.f === 'notes');
  await goto(`#/folders/${notes.i}`);
  const file = path.join(server.dir, 'upload', 'big upload.bin');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const bytes = crypto.randomBytes(5 * 1024 * 1024);
  fs.writeFileSync(file, bytes);
  const input = await page.$('.folder-tools input[type=file]');
  await input.uploadFile(file);
  await page.waitForSelector('.upload[data-done]', { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('.listing .item .name')].some((n) => n.textContent === 'big upload.bin'));
  await shot('upload');
  const listed = (await server.get(`/jls?f=${notes.i}&d=1`)).f;
  assert.deepEqual(sorted(await texts('.listing .item .name')), sorted(listed.map((r) => baseName(r.f))));
  const row = listed.find((r) => r.f === 'notes/big upload.bin');
  assert.equal(row.s, bytes.length);
  assert.notEqual(row.c, 'p', 'complete, not a partial file');
  assert.ok(fs.readFileSync(path.join(lib, 'notes', 'big upload.bin')).equals(bytes), 'the bytes on disk are the file');
});

test('playlists: one made in the page is listed by jpq and holds the song added to it', async () => {
  await goto('#/playlists');
  await page.type('.pl-new input', 'Road trip');
  await page.click('.pl-new button');
  await page.waitForFunction(() => [...document.querySelectorAll('.playlists .name')].some((n) => n.textContent === 'Road trip'));
  const lists = (await server.get('/jpq?d=1')).l;
  const made = lists.find((p) => p.n === 'Road trip');
  assert.ok(made, JSON.stringify(lists));
  assert.deepEqual(await texts('.playlists .item .name'), lists.map((p) => p.n));

  const harbour = (await server.get('/jaa?h=1&a=2')).l.find((r) => r.g === 'Harbour Songs');
  await goto(`#/music/album?v=${harbour.v}&d=${encodeURIComponent(harbour.d)}&g=${encodeURIComponent(harbour.g)}`);
  await page.click('.items .item:nth-child(2) .pl-add');
  await page.waitForSelector(`.pl-menu button[data-id="${made.i}"]`);
  await page.click(`.pl-menu button[data-id="${made.i}"]`);
  const entries = await until(async () => {
    const l = (await server.get(`/jpg?i=${made.i}&d=2`)).l || [];
    return l.length ? l : null;
  }, 'the song in the playlist');
  assert.deepEqual(entries.map((e) => e.p?.p1), ['Tide and Stone']);
  await goto(`#/playlists/${made.i}`);
  assert.deepEqual(await texts('.items .item .name'), ['Tide and Stone']);

  // A second song, then the order changed by drag and by the arrow buttons:
  // the page and jpg agree each time.
  await goto(`#/music/album?v=${harbour.v}&d=${encodeURIComponent(harbour.d)}&g=${encodeURIComponent(harbour.g)}`);
  await page.click('.items .item:nth-child(1) .pl-add');
  await page.waitForSelector(`.pl-menu button[data-id="${made.i}"]`);
  await page.click(`.pl-menu button[data-id="${made.i}"]`);
  const order = async () => ((await server.get(`/jpg?i=${made.i}&d=2`)).l || []).map((e) => e.p?.p1);
  await until(async () => (await order()).length === 2, 'two songs in the playlist');
  await goto(`#/playlists/${made.i}`);
  assert.deepEqual(await texts('.items .item .name'), ['Tide and Stone', 'Morning Light']);
  await page.evaluate(() => {
    const [first, second] = document.querySelectorAll('.items > li.item');
    const data = new DataTransfer();
    second.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
    first.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    first.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    second.dispatchEvent(new DragEvent('dragend', { dataTransfer: data, bubbles: true }));
  });
  assert.deepEqual(await texts('.items .item .name'), ['Morning Light', 'Tide and Stone']);
  await until(async () => (await order())[0] === 'Morning Light', 'jpr after the drag');
  await page.click('.items .item:nth-child(1) .pl-down');
  assert.deepEqual(await texts('.items .item .name'), ['Tide and Stone', 'Morning Light']);
  await until(async () => (await order())[0] === 'Tide and Stone', 'jpr after the arrow');
  await shot('playlist');
});

test('shares: an item shared from its row, listed, opened by its link as a recipient, then withdrawn', async () => {
  const listed = (await server.get(`/jls?f=${(await server.get('/jvol')).volumes[0].i}&d=1`)).f;
  const notes = listed.find((r) => r.f === 'notes');
  await goto(`#/folders/${notes.i}`);
  const row = `.items .item[data-id="${(await server.get(`/jls?f=${notes.i}&d=1`)).f.find((r) => r.f === 'notes/tool.js').i}"]`;
  await page.click(`${row} .share-add`);
  await page.waitForSelector('.share-menu input[name=to]');
  await page.type('.share-menu input[name=to]', 'bob@example.org, carol@example.org');
  await page.type('.share-menu input[name=message]', XSS);
  await page.click('.share-menu button');
  const link = await (await page.waitForSelector('.share-link')).evaluate((n) => /** @type {HTMLInputElement} */ (n).value);
  const shares = (await server.get('/jsl?d=1')).l;
  assert.equal(shares.length, 1);
  // Each recipient received it at the registration server, with the address
  // of this server to open it at.
  for (const who of RECIPIENTS) {
    const got = (await server.get('/jms', regSessions[who])).l;
    assert.deepEqual(got.map((r) => [r.i, r.n, r.m, r.p0]), [[shares[0].i, 'tool.js', XSS, server.base]], who);
  }
  await goto('#/shares');
  assert.deepEqual(await texts('.shares .item .name'), ['tool.js']);
  assert.match(await page.$eval('.shares .item .meta', (n) => n.textContent), /bob@example\.org, carol@example\.org/);
  assert.equal(await page.$eval('.shares .share-message', (n) => n.textContent), XSS, 'the message is text');
  await shot('shares');

  // The link, as the recipient opens it: the entry is served through the share page.
  await page.goto(link);
  await page.waitForSelector('.screen[data-ready="1"] .shared .item a');
  assert.deepEqual(await texts('.shared .item .name'), ['tool.js']);
  const href = await page.$eval('.shared .item a', (a) => a.getAttribute('href'));
  const served = await fetch(server.base + href);
  assert.equal(served.status, 200);
  assert.equal(await served.text(), 'window.__xss=1');
  await shot('shared-with-you');

  await goto('#/shares');
  await page.click('.shares .share-withdraw');
  await until(async () => ((await server.get('/jsl?d=1')).l || []).length === 0, 'the share withdrawn');
  assert.equal((await fetch(server.base + href)).status, 404, 'a withdrawn share opens nothing');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
});

test('shares received: one shared from another account is listed, opens on its server, is marked and removed', async () => {
  // The sharer: ann, signed in on a server of her own that uses the same
  // registration server.
  const ann = 'ann@example.org';
  const sharer = new Server('sharer', serviceCnf('vxSessionTTL 86400\n'));
  const bob = RECIPIENTS[0];
  const message = '<b>Look</b> <img src=x onerror="window.__xss=1">';
  const context = await browser.createBrowserContext();
  try {
    await sharer.start([`useradd ${ann} ${'a'.repeat(40)} Ann;Lee`, `session ${ann}`]);
    const annSid = (await sharer.sessions([ann]))[ann];
    const annLib = path.join(sharer.dir, 'lib');
    fs.mkdirSync(annLib);
    fs.writeFileSync(path.join(annLib, 'holiday.txt'), 'sea and sand');
    await sharer.mount(annLib, annSid);
    const root = (await sharer.get('/jvol', annSid)).volumes[0].i;
    const file = (await sharer.get(`/jls?f=${root}&d=1`, annSid)).f.find((r) => r.f === 'holiday.txt');

    // Her page shares the file with bob.
    const tab = await context.newPage();
    tab.on('pageerror', (e) => pageErrors.push(`sharer: ${e}`));
    await tab.setCookie({ name: 'vxsid', value: annSid, url: sharer.base });
    // The page draws its screen again when it sees a walk end, which would
    // take an open menu with it: the walk's later stages are over first.
    await until(async () => (await sharer.get('/job', annSid)).l.find((e) => e.s === 'v').d.l.every((v) => v.i !== 9 && !(v.i >= 1 && v.i <= 5)), 'the walk over');
    await tab.goto(`${sharer.base}/#/folders/${root}`);
    await tab.waitForSelector(`.screen[data-ready] .items .item[data-id="${file.i}"] .share-add`);
    await tab.click(`.screen[data-ready] .items .item[data-id="${file.i}"] .share-add`);
    await tab.waitForSelector('.share-menu input[name=to]');
    await tab.type('.share-menu input[name=to]', bob);
    await tab.type('.share-menu input[name=message]', message);
    await tab.click('.share-menu button');
    await tab.waitForSelector('.share-link');
    await tab.close();

    // Bob on the first server's page: without a session at the sharing
    // service the screen asks for one; a wrong password is refused and sets
    // nothing. Signed in, the server hands jms, jsf and jds on with the
    // service's session from a cookie of its own.
    const received = async () => (await server.get('/jms', regSessions[bob])).l;
    const mine = (await received()).find((r) => r.r === ann);
    assert.ok(mine, JSON.stringify(await received()));
    await goto('#/shares/received');
    await page.waitForSelector('.received-status .service-signin');
    await shot('shares-received-signin');
    const signIn = async (password) => {
      await page.$eval('.service-signin input[name=service-user]', (i) => { i.value = ''; });
      await page.type('.service-signin input[name=service-user]', bob.toUpperCase());
      await page.type('.service-signin input[name=service-password]', password);
      await page.click('.service-signin button');
    };
    await signIn('not-it');
    await page.waitForFunction(() => document.querySelector('.service-signin .note.error')?.textContent === 'The user name or the password is wrong.');
    const serviceCookie = async () => (await page.cookies(server.base)).find((c) => c.name === 'vxsvc');
    assert.equal(await serviceCookie(), undefined);
    await signIn(BOB_PASSWORD);
    await page.waitForSelector('.received .item');
    const cookie = await serviceCookie();
    assert.ok(cookie);
    assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.path], [true, 'Strict', '/']);
    assert.doesNotMatch(await page.evaluate(() => document.cookie), /vxsvc/);
    const rows = await received();
    assert.deepEqual(await page.$$eval('.received .item', (els) => els.map((e) => [e.dataset.id, e.dataset.device])), rows.map((r) => [r.i, r.d]));
    assert.deepEqual(await texts('.received .item .name'), rows.map((r) => r.n));
    const row = `.received .item[data-device="${mine.d}"][data-id="${mine.i}"]`;
    assert.equal(await page.$eval(`${row} .name`, (n) => n.textContent), 'holiday.txt');
    assert.match(await page.$eval(`${row} .received-from`, (n) => n.textContent), /^From Ann Lee \(ann@example\.org\) · /);
    assert.equal(await page.$eval(`${row} .share-message`, (n) => n.textContent), message, 'the message is text');
    assert.equal(await page.$eval(`${row} .badge`, (n) => n.textContent), 'New');
    // The share of the earlier test, withdrawn since: listed, with nothing to open.
    const gone = rows.find((r) => r.f === 4);
    if (gone) assert.equal(await page.$(`.received .item[data-device="${gone.d}"][data-id="${gone.i}"] a.open`), null);
    await shot('shares-received');

    // Opening it: the recipient view on ann's server lists the file, and
    // the share is marked read.
    const link = await page.$eval(`${row} a.open`, (a) => a.href);
    assert.equal(link, `${sharer.base}/#/shares/open/${encodeURIComponent(mine.i)}/${encodeURIComponent(mine.t)}`);
    const opened = browser.waitForTarget((t) => t.url() === link);
    await page.click(`${row} a.open`);
    const other = await (await opened).page();
    await other.waitForSelector('.screen[data-ready="1"] .shared .item a');
    assert.deepEqual(await other.$$eval('.shared .item .name', (els) => els.map((e) => e.textContent)), ['holiday.txt']);
    const served = await fetch(new URL(await other.$eval('.shared .item a', (a) => a.getAttribute('href')), sharer.base));
    assert.equal(await served.text(), 'sea and sand');
    await other.close();
    const state = async () => (await received()).find((r) => r.d === mine.d && r.i === mine.i)?.f;
    await until(async () => (await state()) === 1, 'the share marked read');
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Mark unread', {}, `${row} .received-mark`);
    await page.click(`${row} .received-mark`);
    await until(async () => (await state()) === 2, 'the share marked unread');

    await page.click(`${row} .received-remove`);
    await until(async () => (await state()) === undefined, 'the share removed');
    await page.waitForSelector(row, { hidden: true });
    assert.equal(await page.evaluate(() => window.__xss), undefined);

    // Signing out of the service clears the cookie and asks again.
    await page.click('.service-signout');
    await page.waitForSelector('.received-status .service-signin');
    assert.equal(await serviceCookie(), undefined);
  } finally {
    await page.deleteCookie({ name: 'vxsvc', url: server.base });
    await context.close();
    await sharer.stop();
  }
});

test('sign-in: a server with sessions asks for one, refuses a wrong password, and signs out', async () => {
  const user = 'ann@example.org';
  const password = 'Zoë; 1 "two"';
  const digest = crypto.createHash('sha1').update(`${user}${password}quillmarten`, 'utf8').digest('hex');
  const guarded = new Server('signin', 'vxSessionTTL 86400\n');
  const tab = await browser.newPage();
  try {
    await guarded.start([`useradd ${user} ${digest} Ann;Bee`]);
    await until(() => fs.readFileSync(path.join(guarded.dir, 'console.txt'), 'utf8').includes(`useradd,${user},0`), 'the user');
    tab.on('pageerror', (e) => pageErrors.push(`signin: ${e}`));
    await tab.setViewport(desktop);
    await tab.goto(`${guarded.base}/`);
    // The digests of the page are those of the control application.
    const cases = ['', 'abc', 'a'.repeat(55), 'a'.repeat(64), `${user}${password}quillmarten`];
    const hashes = await tab.evaluate(async (c) => { const m = await import('/js/sha1.js'); return c.map((t) => m.sha1Hex(t)); }, cases);
    assert.deepEqual(hashes, cases.map((t) => crypto.createHash('sha1').update(t, 'utf8').digest('hex')));

    await tab.waitForSelector('form.signin input[name=user]');
    await tab.type('form.signin input[name=user]', 'Ann@Example.org');
    await tab.type('form.signin input[name=password]', 'wrong');
    await tab.click('form.signin button');
    await tab.waitForSelector('.signin-status .note.error');
    assert.match(await tab.$eval('.signin-status', (n) => n.textContent), /wrong/);

    await tab.$eval('form.signin input[name=password]', (n) => { n.value = ''; });
    await tab.type('form.signin input[name=password]', password);
    await tab.click('form.signin button');
    await tab.waitForSelector('.screen[data-ready="1"]:not(:has(form.signin))');
    await tab.waitForSelector('#account:not([hidden]) .signout');
    assert.equal(await tab.$eval('#account .meta', (n) => n.textContent), user);
    assert.ok(!guarded.log().includes(digest), 'no digest in the log');
    await tab.screenshot({ path: path.join(env.out, 'signed-in-desktop.png') });

    await tab.click('#account .signout');
    await tab.waitForSelector('form.signin');
    assert.ok(await tab.$eval('#account', (n) => n.hidden));
    assert.equal((await guarded.get('/jvol')).s, -1, 'without a session the library stays closed');
    await tab.screenshot({ path: path.join(env.out, 'signin-desktop.png') });
  } finally {
    await tab.close();
    await guarded.stop();
  }
});

test('the page ran without script errors', () => {
  assert.deepEqual(pageErrors, []);
});
