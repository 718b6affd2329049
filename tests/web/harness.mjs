// Starts the built BrenlaStreamer as the e2e tests do (a scratch working
// folder, "httpPort 0", the port read from its start-up file), mounts a
// library, and opens Debian's chromium through puppeteer-core.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const env = {
  bin: need('BRENLA_BIN_DIR'),
  fixtures: need('BRENLA_FIXTURE_DIR'),
  tmp: need('BRENLA_TEST_TMP'),
  web: need('BRENLA_WEB_SRC'),
  out: need('BRENLA_TEST_OUT'),
};

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through CTest)`);
  return v;
}

/** Waits for cond() to give a true value; throws with `what` after `ms`. */
export async function until(cond, what, ms = 60000, every = 100) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await cond();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

export class Server {
  /**
   * @param {string} name @param {string} [cnf] more lines of vx.cnf
   * @param {string} [program] a program on the framework other than the server
   */
  constructor(name, cnf = 'vxSessionTTL 0\n', program = path.join(env.bin, 'BrenlaStreamer')) {
    this.program = program;
    this.dir = path.join(env.tmp, `web_${name}_${process.pid}`);
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
    this.tst = path.join(this.dir, 'datahome/Brenla/logs/.tst');
    // Encoder control objects of its own, as the e2e harness gives each server.
    this.control = `brenla_web_${name}_${process.pid}_ffmpegControlObject`;
    fs.writeFileSync(path.join(this.dir, 'vx.cnf'), `httpPort 0\n${cnf}`);
    this.port = 0;
  }

  /** @param {string[]} [consoleLines] fed to the server's test console */
  async start(consoleLines = []) {
    const out = fs.openSync(path.join(this.dir, 'console.txt'), 'w');
    let input = 'ignore';
    if (consoleLines.length) {
      fs.writeFileSync(path.join(this.dir, 'console.in'), consoleLines.map((l) => `${l}\n`).join(''));
      input = fs.openSync(path.join(this.dir, 'console.in'), 'r');
    }
    this.proc = spawn(this.program, consoleLines.length ? ['-console'] : [], {
      cwd: this.dir,
      stdio: [input, out, out],
      env: { ...process.env, XDG_DATA_HOME: path.join(this.dir, 'datahome'), BRENLA_FFMPEG_CONTROL_PREFIX: `/${this.control}` },
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
    await until(() => {
      if (this.proc.exitCode !== null) throw new Error('the server ended');
      const [, port] = fs.readFileSync(this.tst, 'utf8').trim().split(/\s+/);
      return (this.port = Number(port) || 0);
    }, 'the start-up file');
    this.base = `http://127.0.0.1:${this.port}`;
  }

  /** The start-up file's words: device id, HTTP, HTTPS and UDP ports, token. */
  startup() {
    return fs.readFileSync(this.tst, 'utf8').trim().split(/\s+/);
  }

  log() {
    try { return fs.readFileSync(path.join(this.dir, `${path.basename(this.program)}.log`), 'utf8'); } catch { return ''; }
  }

  /** A command's reply (one JSON object and a newline); sid: a session cookie to send. */
  async get(target, sid = '') {
    const res = await fetch(this.base + target, sid ? { headers: { cookie: `vxsid=${sid}` } } : {});
    const text = await res.text();
    if (!text.endsWith('\n')) throw new Error(`${target}: reply without its newline: ${text.slice(0, 200)}`);
    return JSON.parse(text);
  }

  /** The ids of the sessions its console made ("session <user>" lines), by user. @param {string[]} users */
  async sessions(users) {
    const printed = () => fs.readFileSync(path.join(this.dir, 'console.txt'), 'utf8');
    await until(() => users.every((u) => printed().includes(`session ${u} `)), 'the console sessions');
    return Object.fromEntries(users.map((u) => [u, printed().match(new RegExp(`session ${u.replace(/\W/g, '\\$&')} (\\w+)`))[1]]));
  }

  /** Mounts a folder and waits for its first walk to end. @param {string} folder @param {string} [sid] */
  async mount(folder, sid = '') {
    const r = await this.get(`/jmnt?m=${encodeURIComponent(folder)}`, sid);
    if (r.s !== 0) throw new Error(`jmnt: ${JSON.stringify(r)}`);
    await until(() => this.log().includes(`index,end,${folder},`), 'the first walk', 120000, 200);
    return r.v;
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    await fetch(`${this.base}/serviceShutdown`).catch(() => {});
    const done = await Promise.race([this.exited, sleep(60000).then(() => 'late')]);
    if (done === 'late') this.proc.kill('SIGKILL');
    for (let n = 0; n < 8; n++) fs.rmSync(`/dev/shm/${this.control}${n}`, { force: true });
  }
}

/** Runs a program; its output on failure. */
export function run(file, args) {
  return execFileSync(file, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
}

/** Debian's chromium through puppeteer-core from web/node_modules. */
export async function openBrowser() {
  const require = createRequire(path.join(env.web, 'package.json'));
  const puppeteer = require('puppeteer-core');
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Tests run as root in CI, where chromium's sandbox cannot start.
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage', '--mute-audio'],
  });
}
