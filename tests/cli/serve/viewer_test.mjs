// The viewer in a real browser: Debian's chromium, headless, driven by puppeteer-core (pinned in
// package-lock.json beside this file; it never downloads a browser). A handful of flows over the
// sample world: the page loads without a console error, the list shows the world, a texture shows
// at its size, a model draws into WebGL with its setup's parts listed beside it, the map and a
// rule table render, a record's link opens the record it names and a "referenced by" link the
// record that refers to it, names show in the list, filter it and head a record.
//
//   node viewer_test.mjs KESTRINE [--archive ARCHIVE]   exit 0 pass, 1 fail, 77 skipped
// With --archive, only times the page to the drawn list over that archive (no checks).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = '/usr/bin/chromium';
const kestrine = process.argv[2];
const archiveAt = process.argv.indexOf('--archive');
const archive = archiveAt > 0 ? process.argv[archiveAt + 1] : null;

if (!existsSync(chromium) || !existsSync(join(here, 'node_modules', 'puppeteer-core'))) {
  console.log('skipped: needs /usr/bin/chromium and tests/cli/serve/node_modules (scripts/setup.sh installs both)');
  process.exit(77);
}
const puppeteer = createRequire(join(here, 'package.json'))('puppeteer-core');

const work = mkdtempSync(join(tmpdir(), 'kestrine-viewer-'));
let server = null;
let browser = null;
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); };

async function startServer(sources) {
  server = spawn(kestrine, ['serve', ...sources, '--port', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${err}`)), 60000);
    server.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/serving (http:\/\/[^ ]+\/)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on('exit', (code) => reject(new Error(`the server exited (${code}): ${err}`)));
  });
}

async function main() {
  let sources;
  if (archive) {
    sources = [archive];
  } else {
    const made = spawnSync(kestrine, ['sample-world', '-o', join(work, 'world')], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`sample-world: ${made.stderr}`);
    sources = [join(work, 'world', 'portal.dat'), join(work, 'world', 'cell.dat')];
  }
  const base = await startServer(sources);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           // WebGL without a GPU: the software rasteriser.
           '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));

  // The 3D view's pixels, read in the page: { width, height, px } (RGBA).
  await page.evaluateOnNewDocument(() => {
    window.glPixels = () => {
      const view = document.querySelector('canvas.gl');
      const c = document.createElement('canvas');
      c.width = view.width;
      c.height = view.height;
      const g = c.getContext('2d');
      g.drawImage(view, 0, 0);
      return { width: c.width, height: c.height, px: g.getImageData(0, 0, c.width, c.height).data };
    };
  });
  const t0 = Date.now();
  await page.goto(base, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-listed] #list .row', { timeout: 30000 });
  const listMs = Date.now() - t0;
  const listed = await page.$eval('body', (b) => Number(b.dataset.listed));
  console.log(`page to list drawn: ${listMs} ms (${listed} entries)`);
  if (archive) return;

  const rows = await page.$$eval('#list .row .id', (r) => r.map((e) => e.textContent));
  check(listed === 86 && rows.includes('0x01000001'), `the list shows the sample world (${listed} entries, first ${rows[0]})`);

  const show = async (hash, what) => {
    await page.evaluate((h) => { location.hash = h; }, hash);
    await page.waitForFunction((w) => document.querySelector('#main')?.dataset.shown === w, { timeout: 30000 }, what);
  };

  // A texture, at the size its record gives.
  await show('#/entry/eor/portal/0x06000002', 'eor/portal/0x06000002');
  await page.waitForFunction(() => { const i = document.querySelector('img.texture'); return i && i.complete && i.naturalWidth > 0; });
  const tex = await page.evaluate(async () => {
    const rec = await (await fetch('/api/record/eor/portal/0x06000002')).json();
    const img = document.querySelector('img.texture');
    return { w: img.naturalWidth, h: img.naturalHeight, rw: rec.width, rh: rec.height };
  });
  check(tex.w === tex.rw && tex.h === tex.rh && tex.w > 0, `the texture shows at ${tex.w} x ${tex.h} (record: ${tex.rw} x ${tex.rh})`);

  // A setup model drawn with WebGL: pixels other than the background.
  await show('#/entry/eor/portal/0x02000001', 'eor/portal/0x02000001');
  await page.waitForSelector('canvas.gl');
  await new Promise((r) => setTimeout(r, 500));
  const drawn = await page.evaluate(() => {
    const { px } = window.glPixels();
    let other = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - 0x20) + Math.abs(px[i + 1] - 0x24) + Math.abs(px[i + 2] - 0x2c) > 24) other++;
    }
    return other;
  });
  check(drawn > 500, `the model view draws ${drawn} pixels other than the background`);

  // Beside it, the setup's parts: each graphics object a link, with its placement.
  const partRows = await page.$$eval('#setup-parts tbody tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  const partLinks = await page.$$eval('#setup-parts a.ref', (as) => as.map((a) => a.getAttribute('href')));
  check(partRows.length === 2 && partLinks[1] === '#/entry/eor/portal/0x01000002' && partRows[1][2] === '0, 0, 1',
    `the setup's parts list shows ${partRows.length} parts (${partRows.map((r) => r.join(' ')).join('; ')})`);

  // A record's link opens the record it names.
  await page.waitForSelector('.record a.ref');
  const target = await page.$eval('.record a.ref', (a) => a.getAttribute('href'));
  await page.click('.record a.ref');
  await page.waitForFunction((h) => document.querySelector('#main')?.dataset.shown === h.replace('#/entry/', ''),
    { timeout: 30000 }, target);
  check(target === '#/entry/eor/portal/0x01000001', `a record link opens ${target}`);

  // The graphics object is referenced by the setup: that link opens the setup again.
  await page.waitForSelector('#referenced-by a.ref');
  const back = await page.$$eval('#referenced-by a.ref', (as) => as.map((a) => a.getAttribute('href')));
  const toSetup = back.indexOf('#/entry/eor/portal/0x02000001');
  check(toSetup >= 0, `"referenced by" lists ${back.length} files (${back.join(', ')})`);
  if (toSetup >= 0) {
    await (await page.$$('#referenced-by a.ref'))[toSetup].click();
    await page.waitForFunction(() => document.querySelector('#main')?.dataset.shown === 'eor/portal/0x02000001', { timeout: 30000 });
    check(true, 'a "referenced by" link opens the setup that refers to the object');
  }

  // Names from the records that give them: in the list, and as a filter.
  await page.type('#f-name', 'isles');
  await page.waitForFunction(() => document.querySelector('#count')?.textContent === '1 entries' &&
    document.querySelector('#list .row .name'), { timeout: 30000 });
  const namedRow = await page.$eval('#list .row', (r) => r.textContent);
  check(/0x13000000.*Sample Isles/.test(namedRow), `the name filter finds the region (${namedRow})`);
  await show('#/entry/eor/portal/0x23000005', 'eor/portal/0x23000005');
  const heading = await page.$eval('#main h2', (h) => h.textContent);
  const namedBy = await page.$eval('#main p.names', (p) => p.textContent).catch(() => '');
  check(/ActionNames/.test(heading) && /client enumeration 2 of 0x25000000/.test(namedBy),
    `a string table shows the name the mapper gives it (${heading}; ${namedBy})`);
  await page.click('#f-name', { clickCount: 3 });
  await page.keyboard.press('Backspace');

  // A rule table as a sortable table.
  await show('#/entry/eor/portal/0x0E00000E', 'eor/portal/0x0E00000E');
  const tableRows = await page.$$eval('table.rules tbody tr', (r) => r.length).catch(() => 0);
  await page.click('table.rules th:nth-child(1)');
  const sorted = await page.$eval('table.rules th:nth-child(1)', (th) => th.textContent);
  check(tableRows >= 3 && /▼|▲/.test(sorted), `a rule table renders ${tableRows} rows and sorts (${sorted})`);

  // The world map, a tile of it, and a click through to a landblock.
  await show('#/map', 'map');
  await page.click('button:nth-of-type(4)');  // zoom 3: 8 x 8 map pixels a landblock, 2048 px
  await page.waitForFunction(() => document.querySelectorAll('img.tile').length === 64);
  const tile = await page.evaluate(async () => {
    const img = [...document.querySelectorAll('img.tile')].find((i) => i.src.endsWith('/3/5/2.png'));
    img.scrollIntoView();
    await img.decode();
    return img.naturalWidth;
  });
  check(tile === 256, `the map shows its tiles (${tile} px)`);
  await page.evaluate(() => {
    const layer = document.querySelector('.tiles');
    const r = layer.getBoundingClientRect();
    // Landblock 0xA9B4: pixel (0xA9 * 8 + 4, (255 - 0xB4) * 8 + 4) of 2048.
    layer.dispatchEvent(new MouseEvent('click', { clientX: r.left + 0xA9 * 8 + 4, clientY: r.top + (255 - 0xB4) * 8 + 4, bubbles: true }));
  });
  await page.waitForFunction(() => document.querySelector('#main')?.dataset.shown === 'eor/cell/0xA9B4FFFF', { timeout: 30000 });
  check(true, 'a click on the map opens landblock 0xA9B4FFFF');

  // The landblock with its eight neighbours: nine tiles, and no background pixel showing
  // through between them (a pixel of the clear colour whose four neighbours are all terrain).
  await new Promise((r) => setTimeout(r, 500));
  const terrain = await page.evaluate(() => {
    const c = window.glPixels();
    const px = c.px;
    const bg = (x, y) => { const i = 4 * (y * c.width + x); return Math.abs(px[i] - 0x20) + Math.abs(px[i + 1] - 0x24) + Math.abs(px[i + 2] - 0x2c) < 30; };
    let ground = 0, holes = 0;
    for (let y = 1; y < c.height - 1; y++) for (let x = 1; x < c.width - 1; x++) {
      if (!bg(x, y)) ground++;
      else if (!bg(x - 1, y) && !bg(x + 1, y) && !bg(x, y - 1) && !bg(x, y + 1)) holes++;
    }
    return { tiles: document.querySelector('#main section.view')?.dataset.ready, ground, holes };
  });
  check(terrain.tiles === '9' && terrain.ground > 20000 && terrain.holes === 0,
    `the landblock view joins ${terrain.tiles} tiles (${terrain.ground} terrain pixels, ${terrain.holes} holes)`);

  check(errors.length === 0, `no console error${errors.length ? ': ' + errors.join(' | ') : ''}`);
}

let status = 0;
try {
  await main();
  status = failures.length ? 1 : 0;
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
  status = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (server) server.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
