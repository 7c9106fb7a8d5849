// Drives Wendrake.html in Debian's chromium and firefox-esr, as a player
// would: each edit is made through the page's own controls, saved, and the
// saved bytes compared with what the command line writes for the same edit
// from the same save. Also: the core in the page and the command line print
// the same -json, -list and -diff; no request leaves the page, which works
// offline; the page stays within its budget of size and time.
//
//   node page_test.mjs PAGE PROGRAM [SCREENSHOT]
//
// PAGE is the built Wendrake.html, PROGRAM the command line's Wendrake;
// SCREENSHOT, where given, is where a picture of the page goes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const [pagePath, programGiven, screenshot] = process.argv.slice(2);
const program = programGiven && path.resolve(programGiven);
if (!pagePath || !programGiven) {
  console.error('usage: node page_test.mjs PAGE PROGRAM [SCREENSHOT]');
  process.exit(2);
}
const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrake-page-'));
let failures = 0;

function check(ok, what, detail = '') {
  if (ok) {
    console.log(`ok     ${what}`);
  } else {
    failures++;
    console.log(`FAILED ${what}${detail ? ': ' + detail : ''}`);
  }
}

// ---- Saves, built from readable values by the command line itself -------

function cli(args, folder = scratch) {
  return execFileSync(program, args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
}

function fixture(name, args) {
  const folder = fs.mkdtempSync(path.join(scratch, 'fixture-'));
  cli(['-o', name, ...args], folder);
  return fs.readFileSync(path.join(folder, name));
}

const sample = fixture('hero.sav', ['-name', 'Hero', '-x', '11', '-y', '-12',
  '-map', '3', '-hp', '50', '-maxhp', '80', '-gold', '120', '-lvl', '4',
  '-item', '4', '7', '-chest', '2', '1', '-equip', 'ARMOR', '2', '-time', '3600']);
// A name that is no clean text: a byte that is not UTF-8, and an escape
// that would drive a terminal.
const oddName = Buffer.from(sample);
oddName.fill(0, 0, 256);
Buffer.from([0x48, 0x69, 0xff, 0x1b, 0x5b, 0x33, 0x31, 0x6d]).copy(oddName, 0);

// What the command line writes for args from the save bytes.
function expected(bytes, args) {
  const folder = fs.mkdtempSync(path.join(scratch, 'cli-'));
  fs.writeFileSync(path.join(folder, 'hero.sav'), bytes);
  cli(['-o', 'hero.sav', ...args], folder);
  return fs.readFileSync(path.join(folder, 'hero.sav'));
}

// ---- The page's own controls ----------------------------------------------

// Until the page has handled what the player did.
const settled = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

async function typeInto(page, id, text) {
  await page.click('#' + id);
  await page.$eval('#' + id, (el) => el.select());
  await page.keyboard.type(text);
  await page.keyboard.press('Tab'); // a field is applied as it is left
  await settled(page);
}

async function open(page, file) {
  const input = await page.$('#file-input');
  await input.uploadFile(file);
  await page.waitForSelector('#editor:not([hidden])');
}

const doc = path.join(scratch, 'part.json');
fs.writeFileSync(doc, '{"timePlayed": 7200, "curEvent": 9, "playerStats": {"STR": 33}}');

// Each edit: what the player does, and the command line that does the same.
const edits = [
  { title: 'a statistic typed', args: ['-hp', '999'],
    ui: (p) => typeInto(p, 'f-playerStats-HP', '999') },
  { title: 'the position, negative too', args: ['-x', '12', '-y', '-3'],
    ui: async (p) => { await typeInto(p, 'f-posX', '12'); await typeInto(p, 'f-posY', '-3'); } },
  { title: 'the name', args: ['-name', 'Aster'],
    ui: (p) => typeInto(p, 'f-saveName', 'Aster') },
  { title: 'one item in the grid', args: ['-item', '4', '99'],
    ui: (p) => typeInto(p, 'f-playerItems-4', '99') },
  { title: 'a chest toggled', args: ['-chest', '5', '1'],
    ui: (p) => p.click('#f-workingChests-5') },
  { title: 'an equipment slot by name', args: ['-equip', 'ARMOR', '3'],
    ui: (p) => typeInto(p, 'f-equipedItems-ARMOR', '3') },
  { title: 'every item, and every chest opened', args: ['-allitems', '42', '-allchests', '1'],
    ui: async (p) => {
      await typeInto(p, 'all-items-value', '42');
      await p.click('#all-items');
      await p.click('#open-chests');
    } },
  { title: 'a document imported', args: ['-import', doc],
    ui: async (p) => (await p.$('#json-input')).uploadFile(doc) },
  { title: 'a typed command line, its slips noted', args: ['-allitems', '5', '-chest', '4', '1', '-hpmax', '7'],
    ui: async (p) => {
      await p.focus('#command');
      await p.keyboard.type('-allitems 5 -chest 4 1 -hpmax 7');
      await p.keyboard.press('Enter');
      const said = await p.$eval('#command-output', (el) => el.textContent);
      check(said === 'note: -hpmax: taken as -hp', '  the walk\'s note is shown', said);
    } },
  { title: 'a value out of range refused, then one taken', args: ['-hp', '7'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '99999999999');
      const said = await p.$eval('#f-playerStats-HP-problem', (el) => el.textContent);
      const blocked = await p.$eval('#save', (el) => el.disabled);
      check(said === 'playerStats.HP: out of range (-2147483648 to 2147483647)' && blocked,
        '  the refusal is shown at its field, and blocks the save', said);
      await typeInto(p, 'f-playerStats-HP', '7');
    } },
  { title: 'a save named as the page\'s own folder', file: 'page', args: ['-hp', '999'],
    ui: (p) => typeInto(p, 'f-playerStats-HP', '999') },
  { title: 'text that is no number changes no other member', args: ['-hp', '7'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '1, "MP": 5');
      const said = await p.$eval('#f-playerStats-HP-problem', (el) => el.textContent);
      check(said === 'playerStats.HP: not an integer',
        '  the text is refused at its field', said);
      await typeInto(p, 'f-playerItems-4', '2, "5": 50');
      await typeInto(p, 'f-playerItems-4', '7');
      await typeInto(p, 'f-playerStats-HP', '7');
    } },
  { title: 'an item changed, then reverted where the change is listed',
    args: ['-hp', '50'],
    ui: async (p) => {
      await typeInto(p, 'f-playerItems-3', '42');
      await typeInto(p, 'f-playerStats-HP', '51');
      await p.click('#changes button[aria-label="Revert .playerItems[3]"]');
      await p.click('#changes button[aria-label="Revert .playerStats.HP"]');
      await settled(p);
      const left = await p.$eval('#changes', (el) => el.innerText);
      check(left === 'None.', '  nothing is left pending', left);
    } },
  { title: 'two edits, one undone', args: ['-hp', '1'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '1');
      await typeInto(p, 'f-playerStats-HP', '2');
      await p.click('#undo');
    } },
];

// ---- The browsers ------------------------------------------------------

const asRoot = process.getuid?.() === 0;
const browsers = [
  {
    name: 'chromium',
    launch: () => puppeteer.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      // Without these, Chromium reaches for the network at its start.
      args: ['--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update',
        '--disable-sync', ...(asRoot ? ['--no-sandbox'] : [])],
    }),
    downloadsTo: async (browser, page, folder) => {
      const session = await page.createCDPSession();
      await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    },
  },
  {
    name: 'firefox',
    folder: fs.mkdtempSync(path.join(scratch, 'firefox-downloads-')),
    launch() {
      return puppeteer.launch({
        browser: 'firefox',
        executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
        headless: true,
        extraPrefsFirefox: {
          'browser.download.folderList': 2,
          'browser.download.dir': this.folder,
          'browser.download.useDownloadDir': true,
          'browser.download.always_ask_before_handling_new_types': false,
          'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/json',
          // The downloads panel would take the focus from the next page.
          'browser.download.alwaysOpenPanel': false,
          'browser.download.panel.shown': true,
        },
      });
    },
    downloadsTo: async () => {},
  },
];

async function downloaded(folder, name) {
  const file = path.join(folder, name);
  for (let k = 0; k < 100; ++k) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.part'))
      return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

// A page that records what it is asked to fetch and what it complains of.
async function newPage(browser) {
  const page = await browser.newPage();

  const seen = { requests: [], errors: [] };
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('console', (m) => m.type() === 'error' && seen.errors.push(m.text()));
  page.on('pageerror', (e) => seen.errors.push(e.message));
  return { page, seen };
}

async function ready(page) {
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready]');
  return Number(await page.$eval('body', (b) => b.dataset.ready));
}

const heroFile = path.join(scratch, 'hero.sav');
fs.writeFileSync(heroFile, sample);

async function testEdits(b, browser) {
  for (const edit of edits) {
    const { page, seen } = await newPage(browser);
    const folder = b.folder || fs.mkdtempSync(path.join(scratch, 'downloads-'));
    for (const f of fs.readdirSync(folder))
      fs.rmSync(path.join(folder, f), { force: true });
    await b.downloadsTo(browser, page, folder);
    await ready(page);
    const file = edit.file ? path.join(scratch, edit.file) : heroFile;
    fs.writeFileSync(file, sample);
    await open(page, file);
    await edit.ui(page);
    await settled(page);
    await page.click('#save');
    const bytes = await downloaded(folder, path.basename(file));
    const want = expected(sample, edit.args);
    const differing = bytes ? [...want.keys()].filter((k) => bytes[k] !== want[k]) : [];
    check(bytes && bytes.length === want.length && differing.length === 0,
      `${b.name}: ${edit.title}: the download holds what Wendrake ${edit.args.join(' ')} writes`,
      bytes ? `${bytes.length} bytes, differing at ${differing.slice(0, 8).join(' ')}` : 'nothing downloaded');
    check(seen.errors.length === 0, `${b.name}: ${edit.title}: no error on the page`, seen.errors.join('; '));
    // Downloads (blob:) and the browser's own fonts (data:) stay on the
    // machine.
    const foreign = seen.requests.filter((u) => u !== pageUrl && !/^(blob|data):/.test(u));
    check(foreign.length === 0, `${b.name}: ${edit.title}: no request leaves the page`,
      foreign.map((u) => u.slice(0, 80)).join(' '));
    await page.close();
  }
}

// The core in the page and the command line agree, byte for byte.
async function testAgreement(b, browser) {
  const { page } = await newPage(browser);
  await ready(page);
  const other = expected(sample, ['-hp', '1', '-item', '3', '9']);
  for (const [title, bytes] of [['a save', sample], ['a name that is no text', oddName]]) {
    for (const args of [['-json'], ['-list'], ['-diff', 'other.sav']]) {
      const folder = fs.mkdtempSync(path.join(scratch, 'agree-'));
      fs.writeFileSync(path.join(folder, 'x.sav'), bytes);
      fs.writeFileSync(path.join(folder, 'other.sav'), other);
      const want = cli(['-o', 'x.sav', ...args], folder);
      const got = await page.evaluate((save, otherSave, a) => {
        window.wendrake.put('x.sav', new Uint8Array(save));
        window.wendrake.put('other.sav', new Uint8Array(otherSave));
        return Array.from(window.wendrake.run(['-o', 'x.sav', ...a], { raw: true }).out);
      }, Array.from(bytes), Array.from(other), args);
      check(Buffer.compare(Buffer.from(got), want) === 0,
        `${b.name}: ${title}: ${args[0]} prints what the command line prints`);
    }
  }
  // The page shows a name that is no text escaped, never its raw bytes.
  const odd = path.join(scratch, 'odd.sav');
  fs.writeFileSync(odd, oddName);
  await open(page, odd);
  const shown = await page.$eval('#editor', (el) => el.innerText);
  check(!/[\u0000-\u0008\u001b\ufffd]/.test(shown) && shown.includes('Hi\\377\\033[31m'),
    `${b.name}: a name that is no text is shown escaped`);
  await page.close();
}

// Where the File System Access API is there: the save is written in place,
// through the handle of the folder the player opened, after its backup.
// A test cannot answer the browser's own picker, so it stands in for the
// handles at the API's edge.
async function testInPlace(browser) {
  const { page, seen } = await newPage(browser);
  await page.evaluateOnNewDocument((save) => {
    window.__written = [];
    const file = (name, bytes) => {
      const handle = {
        kind: 'file', name, bytes,
        getFile: async () => new File([new Uint8Array(handle.bytes)], name),
        createWritable: async () => {
          const parts = [];
          return {
            write: async (data) => parts.push(...new Uint8Array(data)),
            close: async () => {
              handle.bytes = parts;
              window.__written.push([name, parts]);
            },
          };
        },
      };
      return handle;
    };
    const saves = { 'hero.sav': file('hero.sav', save) };
    // As the game saves: the file changes under the page.
    window.__gameSaves = (bytes) => { saves['hero.sav'].bytes = bytes; };
    window.showDirectoryPicker = async () => ({
      kind: 'directory',
      entries: async function* () { yield* Object.entries(saves); },
      getFileHandle: async (name) => saves[name] || (saves[name] = file(name, [])),
    });
  }, Array.from(sample));
  await ready(page);
  await page.click('#pick-folder');
  await page.waitForSelector('#folder-saves button');
  const listed = await page.$eval('#folder-saves button', (el) => el.textContent);
  check(listed === 'hero.sav: Hero, level 4, played 3600', 'chromium: the folder lists its saves', listed);
  await page.click('#folder-saves button');
  await page.waitForSelector('#editor:not([hidden])');
  await typeInto(page, 'f-playerStats-GOLD', '5000');
  await typeInto(page, 'f-playerItems-3', '25');
  if (screenshot) {
    await page.setViewport({ width: 1100, height: 1000 });
    await page.evaluate(() => {
      document.activeElement.blur();
      window.scrollTo(0, document.getElementById('editor').offsetTop);
    });
    await page.screenshot({ path: screenshot, fullPage: false });
  }
  await page.click('#save');
  await page.waitForFunction(() => window.__written.length === 2);
  const written = await page.evaluate(() => window.__written);
  const want = expected(sample, ['-gold', '5000', '-item', '3', '25']);
  check(written[0][0] === 'hero.sav~' && Buffer.compare(Buffer.from(written[0][1]), sample) === 0,
    'chromium: in place, the save as it was is kept first, as hero.sav~');
  check(written[1][0] === 'hero.sav' && Buffer.compare(Buffer.from(written[1][1]), want) === 0,
    'chromium: in place, then the save holds what Wendrake -gold 5000 -item 3 25 writes');
  const status = await page.$eval('#save-status', (el) => el.textContent);
  check(status.startsWith('Saved hero.sav in place (598 bytes); the save as it was is kept beside it as hero.sav~'),
    'chromium: the page says what it wrote, and where', status);
  // A second Save in the same session keeps the save as it was opened: the
  // backup is not written again.
  await typeInto(page, 'f-playerStats-HP', '77');
  await page.click('#save');
  await page.waitForFunction(() => window.__written.length === 3);
  const again = await page.evaluate(() => window.__written[2]);
  const both = expected(sample, ['-gold', '5000', '-item', '3', '25', '-hp', '77']);
  check(again[0] === 'hero.sav' && Buffer.compare(Buffer.from(again[1]), both) === 0,
    'chromium: in place, a second Save writes the save alone, and hero.sav~ stays the save as opened');
  const second = await page.$eval('#save-status', (el) => el.textContent);
  check(second === 'Saved hero.sav in place (598 bytes); the save as you opened it was kept ' +
    'at the first save, as hero.sav~.', 'chromium: the second Save says where the first kept it', second);
  // The game saves meanwhile: nothing is written over its save.
  const game = expected(sample, ['-hp', '999']);
  await page.evaluate((bytes) => window.__gameSaves(bytes), Array.from(game));
  await typeInto(page, 'f-playerStats-HP', '78');
  await page.click('#save');
  await page.waitForFunction(() => document.getElementById('save-status').textContent.includes('changed on disk'));
  const refused = await page.$eval('#save-status', (el) => el.textContent);
  const count = await page.evaluate(() => window.__written.length);
  check(count === 3 && refused === 'hero.sav changed on disk since you opened it (the game ' +
    'may have saved): reload it, or save under another name.',
    'chromium: a save the game wrote meanwhile is not written over', `${count} writes; ${refused}`);
  check(seen.errors.length === 0, 'chromium: in place: no error on the page', seen.errors.join('; '));
  await page.close();
}

async function testOfflineAndBudget(browser) {
  const { page, seen } = await newPage(browser);
  await page.setOfflineMode(true);
  const readyAt = await ready(page);
  await open(page, heroFile);
  await typeInto(page, 'f-playerStats-HP', '12');
  const changes = await page.$eval('#changes', (el) => el.innerText);
  check(changes.startsWith('.playerStats.HP: 50 -> 12'), 'chromium: offline, the page edits', changes);
  check(seen.requests.every((u) => u === pageUrl), 'chromium: offline: no request but the page itself');
  const size = fs.statSync(pagePath).size;
  const gzipped = zlib.gzipSync(fs.readFileSync(pagePath), { level: 9 }).length;
  console.log(`budget: Wendrake.html ${(size / 1024).toFixed(0)} KB, ` +
    `${(gzipped / 1024).toFixed(0)} KB gzipped, ready to edit ${readyAt.toFixed(0)} ms after load`);
  check(size < 400 * 1024 && gzipped < 150 * 1024, 'Wendrake.html is under 400 KB, and 150 KB gzipped');
  check(readyAt < 300, 'the page is ready to edit within 300 ms');
  await page.close();
}

// Opening a save over edits not yet saved asks first; a no keeps them.
async function testUnsavedEdits(b, browser) {
  const { page, seen } = await newPage(browser);
  await ready(page);
  await open(page, heroFile);
  await typeInto(page, 'f-playerStats-HP', '12');
  const asked = [];
  const answer = (yes) => page.once('dialog', async (d) => {
    asked.push(d.message());
    await (yes ? d.accept() : d.dismiss());
  });
  answer(false);
  await (await page.$('#file-input')).uploadFile(heroFile);
  await settled(page);
  const kept = await page.$eval('#f-playerStats-HP', (el) => el.value);
  check(asked[0] === 'hero.sav has changes that are not saved. Open hero.sav and drop them?' &&
    kept === '12', `${b.name}: opening over unsaved edits asks, and a no keeps them`,
    `${asked[0]}; HP ${kept}`);
  answer(true);
  await (await page.$('#file-input')).uploadFile(heroFile);
  await page.waitForFunction(() => document.getElementById('f-playerStats-HP').value === '50');
  check(asked.length === 2, `${b.name}: and a yes opens the save as it is`);
  check(seen.errors.length === 0, `${b.name}: unsaved edits: no error on the page`, seen.errors.join('; '));
  await page.close();
}

for (const b of browsers) {
  const browser = await b.launch();
  try {
    await testEdits(b, browser);
    await testUnsavedEdits(b, browser);
    await testAgreement(b, browser);
    if (b.name === 'chromium') {
      await testInPlace(browser);
      await testOfflineAndBudget(browser);
    }
  } catch (e) {
    check(false, `${b.name}: the run went through`, e.stack);
  } finally {
    await browser.close();
  }
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
