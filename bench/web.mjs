// Driver of bench/web.sh: Debian's chromium through puppeteer-core, cache off,
// a fresh page per measurement, in rounds of rotating order:
//   listing  from opening / to the first entry of the folder listed,
//   server   from pressing play on the video's card to its first frame (cold:
//            the server's cached segments are removed before each round),
//   late     the same with the player's early start of the encode blocked, so
//            the encoder starts at the first segment request (as before),
//   nginx    the same hls.js setup on an ffmpeg-made playlist of the same file,
//   base     (when BASE_SERVER is set) as server, through a server of another
//            build on its own copy of the library (BASE_LIB).
// Each play also prints where its time went.
// Prints each round and the medians as "name: value" lines.
import { createRequire } from 'node:module';
import { cpus, loadavg } from 'node:os';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const { WEB_SRC, SERVER, NGINX, LIB, ROUNDS, BASE_SERVER, BASE_LIB } = process.env;
const rounds = Number(ROUNDS) || 5;
const require = createRequire(path.join(WEB_SRC, 'package.json'));
const puppeteer = require('puppeteer-core');

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage', '--mute-audio'],
});

async function freshPage() {
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  await page.setViewport({ width: 1280, height: 800 });
  return page;
}

/** Ms from navigation start to the first folder entry on screen. */
async function listing() {
  const page = await freshPage();
  await page.evaluateOnNewDocument(() => {
    new MutationObserver((_m, obs) => {
      if (document.querySelector('.listing .item')) {
        window.__listed = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${SERVER}/`);
  await page.waitForFunction(() => window.__listed, { timeout: 30000 });
  const ms = await page.evaluate(() => window.__listed);
  await page.close();
  return ms;
}

/** Waits until no encoder of the server reads the library. */
async function encodersGone() {
  for (let n = 0; n < 600; n++) {
    try {
      execFileSync('pgrep', ['-f', LIB], { stdio: 'ignore' });
    } catch {
      return;
    }
    await sleep(100);
  }
}

/** Removes a server's cached segments and playlists, so the next play is cold. */
function dropCache(lib) {
  execFileSync('find', [path.join(lib, '.tdb'), '(', '-name', '*.ts', '-o', '-name', '*.m3u8', '-o', '-name', '*.start',
    '-o', '-name', '*.p', ')', '-delete']);
}

/**
 * The browser's own record of the stream requests (resource timing lists a
 * request only once it ended, and a growing segment ends long after the
 * first frame): asked, headers in, first bytes in, as ms after the page's t0.
 */
async function netLog(page) {
  const cdp = await page.target().createCDPSession();
  await cdp.send('Network.enable');
  const seen = new Map();
  let offset = null;  // wall ms minus monotonic ms
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!/\/j\.(m3u8|ts)\?/.test(e.request.url)) return;
    offset = e.wallTime * 1000 - e.timestamp * 1000;
    seen.set(e.requestId, { name: e.request.url.replace(/^.*\/(j\.\w+)\?.*?(c=\d+)?(&.*)?$/, '$1 $2').trim(), asked: e.timestamp });
  });
  cdp.on('Network.responseReceived', (e) => { const r = seen.get(e.requestId); if (r) r.headers = e.timestamp; });
  cdp.on('Network.dataReceived', (e) => { const r = seen.get(e.requestId); if (r && !r.data) r.data = e.timestamp; });
  return {
    cdp,
    async report() {
      const t0 = await page.evaluate(() => performance.timeOrigin + window.__t0);
      const at = (t) => (t === undefined || offset === null ? '-' : (t * 1000 + offset - t0).toFixed(0));
      return [...seen.values()].map((r) => `${r.name} ${at(r.asked)}/${at(r.headers)}/${at(r.data)}`).join(', ');
    },
  };
}

/** In a page: the first time of the hls.js events that mark the way to the first frame. */
function hlsEvents() {
  const keep = ['hlsManifestLoading', 'hlsManifestParsed', 'hlsFragLoading', 'hlsFragLoaded', 'hlsBufferCodecs',
    'hlsBufferCreated', 'hlsBufferAppending', 'hlsBufferAppended', 'hlsFragParsed', 'hlsFragBuffered'];
  return keep.filter((k) => k in window.__events).map((k) => `${k.slice(3)} ${window.__events[k].toFixed(0)}`).join(', ');
}

/**
 * In a page: ms from t0 to the first frame of the next video element that
 * appears. t0 is now, or the press of the mouse button when a click follows:
 * puppeteer's click first finds and scrolls to the element over several
 * round trips to the browser, which is no part of the viewer's wait.
 */
function watchFirstFrame() {
  window.__t0 = performance.now();
  window.__asked = window.__t0;
  addEventListener('pointerdown', (e) => { window.__t0 = e.timeStamp; }, { capture: true, once: true });
  new MutationObserver((_m, obs) => {
    const v = document.querySelector('video');
    if (!v) return;
    obs.disconnect();
    v.requestVideoFrameCallback(() => { window.__frame = performance.now() - window.__t0; });
    // The first time hls.js raised each of its events.
    window.__events = {};
    import('/js/vendor/hls.min.mjs').then(({ default: Hls }) => {
      const trigger = Hls.prototype.trigger;
      Hls.prototype.trigger = function (name, data) {
        if (!(name in window.__events)) window.__events[name] = performance.now() - window.__t0;
        return trigger.call(this, name, data);
      };
    });
  }).observe(document.body, { childList: true, subtree: true });
}

/**
 * Plays the video in the client. `late`: as before the player asked for the
 * encode with the playlist (that request is blocked), so the encoder starts
 * at the segment request. `base`: through the other build's server.
 */
async function serverPlay(late = false, base = false) {
  await encodersGone();
  dropCache(base ? BASE_LIB : LIB);
  const page = await freshPage();
  await page.goto(`${base ? BASE_SERVER : SERVER}/#/videos/all`);
  await page.waitForSelector('.cards .card .card-link');
  const net = await netLog(page);
  if (late) await net.cdp.send('Network.setBlockedURLs', { urls: ['*/j.m3u8?*&c=*'] });
  await page.evaluate(watchFirstFrame);
  await page.click('.cards .card .card-link');
  await page.waitForFunction(() => window.__frame, { timeout: 60000 });
  const ms = await page.evaluate(() => window.__frame);
  const press = await page.evaluate(() => window.__t0 - window.__asked);
  const steps = await page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.startTime >= window.__t0)
    .map((e) => `${e.name.replace(/^.*\//, '').slice(0, 24)} ${[e.startTime, e.responseStart, e.responseEnd].map((t) => (t - window.__t0).toFixed(0)).join('-')}`).join(', '));
  console.log(`  ${base ? 'base' : 'server'}${late ? ' (late start)' : ''}: ${ms.toFixed(0)} ms from the press, ` +
    `which came ${press.toFixed(0)} ms after the click was asked for (requests, start-first byte-end: ${steps})`);
  console.log(`    stream requests (asked/headers/first data): ${await net.report()}`);
  console.log(`    hls.js: ${await page.evaluate(hlsEvents)}`);
  const mode = await page.$eval('#overlay video', (v) => v.dataset.mode);
  if (mode !== 'hls') throw new Error(`the video played as ${mode}, not through HLS`);
  await page.keyboard.press('Escape');  // stops the page's encoder (dts)
  await page.close();
  return ms;
}

/** The same hls.js setup on nginx's pre-made playlist, attached straight to a video element. */
async function nginxPlay() {
  const page = await freshPage();
  await page.goto(`${NGINX}/bench.html`);
  await page.evaluate(watchFirstFrame);
  await page.evaluate(async () => {
    const v = document.createElement('video');
    v.muted = true;
    v.playsInline = true;
    document.body.append(v);
    const { attachHls } = await import('/js/player/video.js');
    const h = await attachHls(v, '/pre/index.m3u8');
    // Where the time went: the first segment asked for, its first byte, its bytes first appended.
    const at = (t) => (t - window.__t0).toFixed(0);
    window.__steps = [];
    h.once('hlsFragLoading', () => window.__steps.push(`segment asked ${at(performance.now())}`));
    h.on('hlsBufferAppending', (_e, d) => {
      if (window.__steps.length !== 1 || !d.frag) return;
      window.__steps.push(`first byte ${at(d.frag.stats.loading.first)}`, `appended ${at(performance.now())}`);
    });
    v.play().catch(() => {});
  });
  await page.waitForFunction(() => window.__frame, { timeout: 60000 });
  const ms = await page.evaluate(() => window.__frame);
  console.log(`  nginx: ${ms.toFixed(0)} ms (${await page.evaluate(() => window.__steps.join(', '))})`);
  console.log(`    hls.js: ${await page.evaluate(hlsEvents)}`);
  await page.close();
  return ms;
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor((s.length - 1) / 2)]; };
const got = { listing: [], server: [], late: [], nginx: [], base: [] };
const plays = { server: () => serverPlay(), late: () => serverPlay(true), nginx: nginxPlay, base: () => serverPlay(false, true) };
const order = BASE_SERVER ? ['server', 'late', 'nginx', 'base'] : ['server', 'late', 'nginx'];
const loadStart = loadavg()[0];
// One warm-up of each: the browser's own start-up is not what is measured.
await listing();
await nginxPlay();
for (let r = 1; r <= rounds; r++) {
  got.listing.push(await listing());
  // Each round in another order, so none of the three always follows another.
  for (let k = 0; k < order.length; k++) {
    const name = order[(r + k) % order.length];
    got[name].push(await plays[name]());
  }
  console.log(`round ${r}: listing ${got.listing.at(-1).toFixed(0)} ms, first frame server ${got.server.at(-1).toFixed(0)} ms, ` +
    `late start ${got.late.at(-1).toFixed(0)} ms, nginx ${got.nginx.at(-1).toFixed(0)} ms` +
    (BASE_SERVER ? `, base ${got.base.at(-1).toFixed(0)} ms` : ''));
}
await browser.close();
// The machine's load beside the figures: the server's encoder starts a
// program per play where nginx only reads a file, so a busy machine weighs
// on one side more than on the other.
console.log(`load average (1 min): ${loadStart.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end, on ${cpus().length} cores`);
const l = median(got.listing), s = median(got.server), e = median(got.late), n = median(got.nginx);
console.log(`first listing (median): ${l.toFixed(0)} ms (goal under 300 ms)`);
console.log(`first frame, server playlist (median): ${s.toFixed(0)} ms`);
console.log(`first frame, server playlist, encoder started by the segment request (median): ${e.toFixed(0)} ms`);
console.log(`first frame, nginx pre-made playlist (median): ${n.toFixed(0)} ms`);
console.log(`first frame ratio server/nginx: ${(s / n).toFixed(2)}x (goal 1.2x at most); late start/nginx: ${(e / n).toFixed(2)}x`);
if (BASE_SERVER) {
  const b = median(got.base);
  console.log(`first frame, base build's server playlist (median): ${b.toFixed(0)} ms; base/nginx: ${(b / n).toFixed(2)}x`);
}
