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
import http from 'node:http';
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
// A name with characters past U+FFFF that no one sees: the tags of the
// flag of England, and a variation selector past U+E0100.
const tagged = fixture('tagged.sav', ['-name',
  'Hero\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}\u845B\u{E0100}',
  '-hp', '50']);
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

// What a player meets on the editor itself: the hero summed up at its top;
// a name with bytes after its zero is its text, with what follows said; the tabs take Home and End as
// the arrow keys; the tab row is one line at 800 px and wider, with its
// counts shown; and Save stays in view wherever the page is scrolled, at
// every width.
async function testPlayerLook(b, browser) {
  const { page, seen } = await newPage(browser);
  await ready(page);
  const junk = Buffer.from(sample);
  junk.fill(0, 0, 256);
  Buffer.from('Hi\0junk', 'latin1').copy(junk, 0);
  const file = path.join(scratch, 'junk.sav');
  fs.writeFileSync(file, junk);
  await open(page, file);
  const name = await page.$eval('#f-saveName', (el) => el.value);
  const after = await page.$eval('#name-bytes', (el) => el.textContent);
  check(name === 'Hi' && after === 'and 4 more bytes after its end, kept as they are until ' +
    'you change the name', `${b.name}: a name with bytes after its zero is its text, and ` +
    'what follows is said', `${name}; ${after}`);
  const hero = await page.$eval('#hero', (el) => el.textContent);
  check(hero === 'Name HiLevel 4Map 4Gold 120Play time 3600',
    `${b.name}: the hero is summed up at the top of the editor`, hero);
  const keys = [];
  await page.focus('#tab-items');
  for (const key of ['End', 'Home', 'ArrowLeft', 'ArrowRight']) {
    await page.keyboard.press(key);
    keys.push(await page.evaluate(() => document.activeElement.id +
      (document.activeElement.getAttribute('aria-selected') === 'true' ? '' : ' (not selected)')));
  }
  check(keys.join(' ') === 'tab-advanced tab-hero tab-advanced tab-hero',
    `${b.name}: the tabs take Home, End and the arrow keys`, keys.join(' '));
  await page.click('#tab-items');
  await clickClear(page, '#all-items');
  await page.click('#tab-chests');
  await clickClear(page, '#open-chests');
  await settled(page);
  for (const [width, height] of [[1280, 800], [800, 700], [360, 740]]) {
    await page.setViewport({ width, height });
    const rows = await page.$$eval('[role=tab]', (tabs) => new Set(tabs.map((t) => t.offsetTop)).size);
    if (width >= 800)
      check(rows === 1, `${b.name}: at ${width} px the tabs stand on one line, counts shown`,
        `${rows} lines`);
    const reverts = await page.$$eval('#changes li', (items) => items.map((item) => {
      const revert = item.querySelector('button');
      return revert ? revert.getBoundingClientRect().top - item.getBoundingClientRect().top : 0;
    }));
    check(reverts.length > 1 && reverts.every((gap) => gap >= 0 && gap < 8),
      `${b.name}: at ${width} px each pending change has its Revert beside its first line`,
      reverts.join(' '));
    for (const where of ['bottom', '#originals', '#folder-status', '#names']) {
      const inView = await page.evaluate((w) => {
        if (w === 'bottom')
          window.scrollTo(0, document.documentElement.scrollHeight);
        else
          document.querySelector(w).scrollIntoView();
        const box = document.getElementById('save').getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      }, where);
      check(inView, `${b.name}: at ${width} px, scrolled to ${where}, Save is in view`);
    }
  }
  check(seen.errors.length === 0, `${b.name}: the editor's look: no error on the page`,
    seen.errors.join('; '));
  await page.close();
}

// Until the page has handled what the player did.
const settled = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

// Shows the part of the save that holds the field, by its tab, as a
// player picks it.
async function reveal(page, id) {
  const tab = await page.$eval('#' + id, (el) =>
    el.closest('[role=tabpanel]')?.getAttribute('aria-labelledby') ?? '');
  // A click that the page's moving under it (a list drawn anew) took
  // elsewhere is made again.
  for (let tries = 0; tab && tries < 3; ++tries) {
    if (await page.$eval('#' + tab, (t) => t.getAttribute('aria-selected') === 'true'))
      return;
    await page.click('#' + tab);
    await settled(page);
  }
}

// A click on what may be scrolled under the bar that stays at the top:
// scrolled clear of it first, as a player would.
async function clickClear(page, selector) {
  await page.$eval(selector, (el) => el.scrollIntoView({ block: 'center' }));
  await page.click(selector);
}

async function typeInto(page, id, text) {
  await reveal(page, id);
  // Clear of the bar that stays at the top, as a player scrolls to it.
  await page.$eval('#' + id, (el) => el.scrollIntoView({ block: 'center' }));
  await page.click('#' + id);
  await page.$eval('#' + id, (el) => el.select());
  await page.keyboard.type(text);
  await page.keyboard.press('Tab'); // a field is applied as it is left
  await settled(page);
}

// Does what a player does who reads the page: picks the part of the save
// by its tab's word, then the field by its label's word (or a chest by
// its number), and types value there (for the map, picks it as the game
// counts it; for a chest, ticks it).
async function byWord(page, part, word, value) {
  const tab = await page.evaluateHandle((name) => [...document.querySelectorAll('[role=tab]')]
    .find((t) => t.firstChild.textContent === name), part);
  await tab.click();
  const id = await page.evaluate((w) => {
    const panel = [...document.querySelectorAll('[role=tabpanel]')].find((el) => !el.hidden);
    const box = [...panel.querySelectorAll('input[type=checkbox]')]
      .find((c) => c.getAttribute('aria-label').startsWith(w + ' ') ||
        c.getAttribute('aria-label') === w);
    if (box)
      return box.id;
    const label = [...panel.querySelectorAll('label')]
      .find((l) => l.firstChild.textContent.trim() === w);
    return label ? label.htmlFor : '';
  }, word);
  check(id !== '', `  ${part}: a field labelled ${word}`);
  if (value === true)
    return page.click('#' + id);
  if (await page.$eval('#' + id, (el) => el.tagName === 'SELECT')) {
    const option = await page.$eval('#' + id, (el, v) => [...el.options]
      .find((o) => o.textContent.split(' ')[0] === v).value, value);
    await page.select('#' + id, option);
    return settled(page);
  }
  await page.click('#' + id);
  await page.$eval('#' + id, (el) => el.select());
  await page.keyboard.type(value);
  await page.keyboard.press('Tab');
  await settled(page);
}

async function runTyped(page, line) {
  await reveal(page, 'command');
  await page.$eval('#command', (el) => { el.value = ''; });
  await page.focus('#command');
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  // The line is run once the files it names are read.
  await page.waitForFunction(() =>
    document.getElementById('command-output').getAttribute('aria-busy') === 'false');
  return page.$eval('#command-output', (el) => el.textContent);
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
    ui: async (p) => {
      await reveal(p, 'f-workingChests-5');
      await p.click('#f-workingChests-5');
    } },
  { title: 'an equipment slot by name', args: ['-equip', 'ARMOR', '3'],
    ui: (p) => typeInto(p, 'f-equipedItems-ARMOR', '3') },
  { title: 'every item, and every chest opened', args: ['-allitems', '42', '-allchests', '1'],
    ui: async (p) => {
      await typeInto(p, 'all-items-value', '42');
      await reveal(p, 'all-items');
      await p.click('#all-items');
      await reveal(p, 'open-chests');
      await p.click('#open-chests');
    } },
  { title: 'a document imported', args: ['-import', doc],
    ui: async (p) => (await p.$('#json-input')).uploadFile(doc) },
  { title: 'a typed command line, its slips noted', args: ['-allitems', '5', '-chest', '4', '1', '-hpmax', '7'],
    ui: async (p) => {
      const said = await runTyped(p, '-allitems 5 -chest 4 1 -hpmax 7');
      check(said === 'note: -hpmax: taken as -hp', '  the walk\'s note is shown', said);
    } },
  { title: 'a value out of range refused, then one taken', args: ['-hp', '7'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '99999999999');
      const said = await p.$eval('#f-playerStats-HP-problem', (el) => el.textContent);
      const blocked = await p.$eval('#save', (el) => el.disabled);
      check(said === 'HP: 99999999999 is out of range (-2147483648 to 2147483647)' && blocked,
        '  the refusal is shown at its field, and blocks the save', said);
      await typeInto(p, 'f-playerStats-HP', '7');
    } },
  { title: 'a save named as the page\'s own folder', file: 'page', args: ['-hp', '999'],
    ui: (p) => typeInto(p, 'f-playerStats-HP', '999') },
  { title: 'text that is no number changes no other member', args: ['-hp', '7'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '1, "MP": 5');
      const said = await p.$eval('#f-playerStats-HP-problem', (el) => el.textContent);
      check(said === 'HP: 1, "MP": 5 is not a whole number',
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
      await p.click('#changes button[aria-label="Revert Item 3"]');
      await p.click('#changes button[aria-label="Revert Hit points"]');
      await settled(p);
      const left = await p.$eval('#changes', (el) => el.innerText);
      check(left === 'None.', '  nothing is left pending', left);
    } },
  { title: 'the README\'s player tasks, by the words a player reads, each within one screen',
    args: ['-gold', '5000', '-item', '14', '5', '-chest', '3', '1', '-name', 'Élodie', '-map', '5'],
    ui: async (p) => {
      for (const [part, word, value] of [['Hero', 'Gold', '5000'], ['Items', 'Item 14', '5'],
        ['Chests', 'Chest 3', true], ['Hero', 'Name', 'Élodie'], ['Hero', 'Map', '6']]) {
        await byWord(p, part, word, value);
        const scrolled = await p.evaluate(() => window.scrollY / window.innerHeight);
        check(scrolled <= 1, `  ${word}: the page scrolled no more than one screen`,
          `${scrolled.toFixed(2)} screens`);
      }
      const save = await p.$eval('#save', (el) => {
        const box = el.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      });
      check(save, '  Save is in view, in the bar, where the last task left the page');
    } },
  { title: 'a command line copied from the README', args: ['-gold', '5000', '-hp', '9'],
    ui: async (p) => {
      await runTyped(p, 'Wendrake -o hero.sav -gold 5000');
      await runTyped(p, './Wendrake -hp 9 -o hero.sav');
    } },
  { title: 'Revert all is one step, which Undo takes back', args: ['-hp', '1'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-HP', '1');
      await typeInto(p, 'f-playerStats-HP', '2');
      await p.click('#undo');
      await p.click('#revert-all');
      await p.click('#undo');
    } },
  { title: 'the quantity for every item is read as a field is', args: ['-allitems', '10'],
    ui: async (p) => {
      for (const [typed, said] of [['1e3', 'Quantity: 1e3 is not a whole number'],
        ['12.5', 'Quantity: 12.5 is not a whole number'], ['abc', 'Quantity: abc is not a whole number']]) {
        await typeInto(p, 'all-items-value', typed);
        await reveal(p, 'all-items');
        await p.click('#all-items');
        const problem = await p.$eval('#all-items-problem', (el) => el.textContent);
        const changes = await p.$eval('#changes', (el) => el.innerText);
        check(problem === said && changes === 'None.', `  ${typed} is refused, and sets nothing`, `${problem}; ${changes}`);
      }
      await typeInto(p, 'all-items-value', '010');
      await reveal(p, 'all-items');
      await p.click('#all-items');
    } },
  { title: 'the browser\'s own undo in a field is the page\'s', args: ['-gold', '5'],
    ui: async (p) => {
      await typeInto(p, 'f-playerStats-GOLD', '5');
      await typeInto(p, 'f-playerStats-HP', '12');
      await reveal(p, 'f-playerStats-HP');
      await p.click('#f-playerStats-HP');
      await p.keyboard.down('Control');
      await p.keyboard.press('z');
      await p.keyboard.up('Control');
      await settled(p);
      const shown = await p.$eval('#f-playerStats-HP', (el) => el.value);
      check(shown === '50', '  the field shows what the record holds', shown);
    } },
  { title: 'a name with tags and a variation selector is no change', base: tagged,
    args: ['-hp', '7'],
    ui: async (p) => {
      const pending = await p.$eval('#changes', (el) => el.innerText);
      check(pending === 'None.', '  nothing is pending once it is opened', pending);
      await typeInto(p, 'f-playerStats-HP', '7');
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
    // prefs: more of Firefox's preferences, for a run of its own.
    launch(prefs = {}) {
      return puppeteer.launch({
        browser: 'firefox',
        executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
        headless: true,
        extraPrefsFirefox: {
          ...prefs,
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

// A download, once the browser has finished it: Chromium makes the file
// empty at its start and writes a .crdownload beside it, Firefox a .part;
// no download of these tests is empty.
async function downloaded(folder, name) {
  const file = path.join(folder, name);
  const writing = () => fs.readdirSync(folder).some((f) => /\.(crdownload|part)$/.test(f));
  for (let k = 0; k < 100; ++k) {
    if (fs.existsSync(file) && !writing() && fs.statSync(file).size > 0)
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
    const base = edit.base || sample;
    fs.writeFileSync(file, base);
    await open(page, file);
    await edit.ui(page);
    await settled(page);
    await page.click('#save');
    const bytes = await downloaded(folder, path.basename(file));
    const want = expected(base, edit.args);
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

// ---- The player's disk, through the File System Access API ---------------
//
// A test cannot answer the browser's own pickers, so it stands in for
// showDirectoryPicker and showOpenFilePicker with handles on the Origin
// Private File System, which is real storage with the API's own semantics
// (createWritable writes a file of its own, moved into place on close). It
// is open only to a secure origin, so these cases serve the page from
// 127.0.0.1.

const server = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end(fs.readFileSync(pagePath));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const servedUrl = `http://127.0.0.1:${server.address().port}/Wendrake.html`;

// Stand-ins for the pickers: the folder is /game in the origin's private
// files; a picked file is name in it. hide names files that the folder's
// listing leaves out, as if made after it was read; failing names files
// whose writes fail once their entry is made; losing names files that
// keep only the first 100 bytes of a write, as a failing card would;
// others names files that another program writes just after the page's
// write of them lands; later, files that another program writes once the
// page has read its write of them back, before the page's next step;
// failStep, where set, is the number of the write or removal in the
// folder that fails, counted from 1, or a list of them; reversed lists the folder last name
// first. Each write and removal is noted in window.__steps, in order;
// a test may set window.__failStep afresh when it empties that log.
function standIns() {
  return (hidden, fails, losing, others, storage, failStep, reversed, later) => {
    const readBack = {}; // of the later names: the page's looks since its write
    window.__steps = [];
    window.__failStep = failStep;
    window.__failIn = 'createWritable';
    window.__looked = {};
    window.__windows = [];
    const game = async () => (await navigator.storage.getDirectory())
      .getDirectoryHandle('game', { create: true });
    const full = () => new DOMException('the disk is full', 'QuotaExceededError');
    const wrapped = (folder) => new Proxy(folder, {
      get(target, key) {
        if (key === 'entries')
          return async function* () {
            const all = [];
            for await (const entry of target.entries())
              if (!hidden.includes(entry[0]))
                all.push(entry);
            all.sort((a, b) => (a[0] < b[0] ? -1 : 1) * (reversed ? -1 : 1));
            yield* all;
          };
        if (key === 'removeEntry')
          return async (name, options) => {
            window.__steps.push('remove ' + name);
            if ([].concat(window.__failStep).includes(window.__steps.length))
              throw new DOMException('the card is read-only', 'NoModificationAllowedError');
            return target.removeEntry(name, options);
          };
        if (key === 'getFileHandle')
          return async (name, options) => {
            if (!options || !options.create)
              window.__looked[name] = performance.now();
            if (later.includes(name) && (!options || !options.create) && ++readBack[name] === 2) {
              const theirs = await (await target.getFileHandle(name)).createWritable();
              await theirs.write(new TextEncoder().encode('another program'));
              await theirs.close();
            }
            const handle = await target.getFileHandle(name, options);
            // The failing write fails where window.__failIn says: at
            // createWritable, at write or at close.
            const counted = async () => {
              window.__steps.push('write ' + name);
              if (![].concat(window.__failStep).includes(window.__steps.length)) {
                // Timed from the page's last look at the name to its
                // write's close, which is when the bytes take the name.
                const out = await handle.createWritable();
                return { write: (d) => out.write(d), abort: () => out.abort(),
                  close: async () => {
                    await out.close();
                    window.__windows.push(performance.now() - window.__looked[name]);
                    if (later.includes(name))
                      readBack[name] = 0;
                  } };
              }
              if (window.__failIn === 'createWritable')
                throw full();
              const out = await handle.createWritable();
              const failing = (call, also) => async (...args) => {
                if (window.__failIn === call)
                  throw full();
                return also(...args);
              };
              return { write: failing('write', (d) => out.write(d)),
                close: failing('close', () => out.close()), abort: () => out.abort() };
            };
            const writable = fails.includes(name)
              ? async () => { throw full(); }
              : losing.includes(name) ? async () => {
                const out = await handle.createWritable();
                return { write: (d) => out.write(new Uint8Array(d).slice(0, 100)), close: () => out.close() };
              } : others.includes(name) ? async () => {
                const out = await handle.createWritable();
                return { write: (d) => out.write(d), abort: () => out.abort(),
                  close: async () => {
                    await out.close();
                    const theirs = await handle.createWritable();
                    await theirs.write(new TextEncoder().encode('another program'));
                    await theirs.close();
                  } };
              } : counted;
            return new Proxy(handle, {
              get: (h, k) => (k === 'createWritable' ? writable
                : typeof h[k] === 'function' ? h[k].bind(h) : h[k]),
            });
          };
        const value = target[key];
        return typeof value === 'function' ? value.bind(target) : value;
      },
    });
    window.showDirectoryPicker = async () => wrapped(await game());
    window.showOpenFilePicker = async () => [await (await game()).getFileHandle(window.__picked)];
    if (storage)
      Object.defineProperty(window, 'indexedDB', { get() { throw new Error('no storage here'); } });
  };
}

async function servedPage(browser, options = {}) {
  const { page, seen } = await newPage(browser);
  await page.evaluateOnNewDocument(standIns(), options.hide || [], options.failing || [],
    options.losing || [], options.others || [], !!options.noStorage, options.failStep || 0, !!options.reversed,
    options.later || []);
  await page.goto(servedUrl);
  await page.waitForSelector('body[data-ready]');
  return { page, seen };
}

// The folder's files, made anew, and read back: name to bytes.
async function fillFolder(page, files) {
  await page.evaluate(async (given) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('game', { recursive: true }).catch(() => {});
    const game = await root.getDirectoryHandle('game', { create: true });
    for (const [name, bytes] of Object.entries(given)) {
      const out = await (await game.getFileHandle(name, { create: true })).createWritable();
      await out.write(new Uint8Array(bytes));
      await out.close();
    }
  }, Object.fromEntries(Object.entries(files).map(([n, b]) => [n, Array.from(b)])));
}

async function readFolder(page) {
  const got = await page.evaluate(async () => {
    const game = await (await navigator.storage.getDirectory()).getDirectoryHandle('game');
    const files = {};
    for await (const [name, handle] of game.entries())
      files[name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
    return files;
  });
  return Object.fromEntries(Object.entries(got).map(([n, b]) => [n, Buffer.from(b)]));
}

function realFolder(folder) {
  return Object.fromEntries(fs.readdirSync(folder).map((n) => [n, fs.readFileSync(path.join(folder, n))]));
}

function sameFolder(a, b) {
  const names = (f) => Object.keys(f).sort().join(' ');
  const differ = Object.keys(a).filter((n) => !b[n] || Buffer.compare(a[n], b[n]) !== 0);
  return names(a) === names(b) && differ.length === 0 ? '' :
    `page: ${names(a)}; command line: ${names(b)}; differing: ${differ.join(' ')}`;
}

async function statusAfter(page, click) {
  await page.evaluate(() => { document.getElementById('save-status').textContent = ''; });
  await page.click(click);
  await page.waitForFunction(() => document.getElementById('save-status').textContent !== '');
  return page.$eval('#save-status', (el) => el.textContent);
}

async function openFromFolder(page, name) {
  await page.click('#pick-folder');
  await page.waitForSelector('#folder-saves button');
  const buttons = await page.$$('#folder-saves > li > button');
  for (const b of buttons)
    if ((await b.evaluate((el) => el.textContent)).startsWith(name + ':')) {
      await b.click();
      break;
    }
  await page.waitForFunction(() => !document.getElementById('editor').hidden ||
    !document.getElementById('not-a-save').hidden);
  if (await page.$eval('#editor', (el) => el.hidden))
    await page.click('#edit-anyway');
  await page.waitForSelector('#editor:not([hidden])');
}

const other = fixture('hero.sav', ['-name', 'Older', '-hp', '3']);
const noSave = Buffer.alloc(3000, 7);

// The plan is the command line's: the folder after the page's Save equals
// the folder after Wendrake -backup -o NAME with the same edits, name for
// name and byte for byte. Each Save is its edits; a second Save in one
// session is a second -o in one run, which keeps no backup of the first.
const plans = [
  { title: 'a save alone', files: { 'hero.sav': sample }, saves: [['-gold', '5000']] },
  { title: 'a save with hero.sav~', files: { 'hero.sav': sample, 'hero.sav~': other },
    saves: [['-hp', '9']] },
  { title: 'numbered backups, as the folder has them', method: 'existing',
    files: { 'hero.sav': sample, 'hero.sav.~1~': other, 'hero.sav.~2~': other }, saves: [['-hp', '9']] },
  { title: 'numbered backups chosen', method: 'numbered', files: { 'hero.sav': sample, 'hero.sav~': other },
    saves: [['-hp', '9']] },
  { title: 'a file that is no save, with its ~ name taken', name: 'big.sav',
    files: { 'big.sav': noSave, 'big.sav~': sample }, saves: [['-hp', '9']] },
  { title: 'two Saves in one session', files: { 'hero.sav': sample, 'notes.txt': Buffer.from('mine') },
    saves: [['-hp', '9'], ['-gold', '7']] },
];

const uiFor = { '-gold': 'f-playerStats-GOLD', '-hp': 'f-playerStats-HP' };

async function testPlans(b, browser) {
  for (const row of plans) {
    const name = row.name || 'hero.sav';
    const { page, seen } = await servedPage(browser);
    await fillFolder(page, row.files);
    await openFromFolder(page, name);
    if (row.method)
      await page.select('#backup-kind', row.method);
    const said = [];
    for (const edits of row.saves) {
      await typeInto(page, uiFor[edits[0]], edits[1]);
      said.push(await statusAfter(page, '#save'));
    }
    const twin = fs.mkdtempSync(path.join(scratch, 'twin-'));
    for (const [n, bytes] of Object.entries(row.files))
      fs.writeFileSync(path.join(twin, n), bytes);
    execFileSync(program, ['-backup', ...row.saves.flatMap((e) => ['-o', name, ...e])],
      { cwd: twin, stdio: 'pipe', env: { ...process.env, VERSION_CONTROL: row.method || 'existing' } });
    const differs = sameFolder(await readFolder(page), realFolder(twin));
    check(!differs, `${b.name}: the plan is the command line's: ${row.title}`, `${differs}; ${said.join(' | ')}`);
    check(seen.errors.length === 0, `${b.name}: ${row.title}: no error on the page`, seen.errors.join('; '));
    await page.close();
  }
}

// The promises on the player's disk. Each row sets up a folder, does what
// a player does, and says what the folder must hold after and what the
// page must say.
const want = (args) => expected(sample, args);
const promises = [
  { title: 'the game saves while the page has the save open: nothing is written over it',
    files: { 'hero.sav': sample },
    act: async (page) => {
      await typeInto(page, 'f-playerStats-HP', '78');
      await fillFolder(page, { 'hero.sav': want(['-hp', '999']) });
    },
    after: () => ({ 'hero.sav': want(['-hp', '999']) }),
    says: 'Not saved: hero.sav changed on disk since you opened it (the game may have saved), ' +
      'and nothing was written over it. "Keep my changes on the newer save" puts your pending ' +
      'changes on the save as it is now.' },
  { title: 'a file that is no save is kept beside the new save, in the command line\'s words',
    files: { 'hero.sav': noSave },
    act: (page) => typeInto(page, 'f-playerStats-HP', '9'),
    after: () => ({ 'hero.sav': expected(noSave, ['-hp', '9']), 'hero.sav~': noSave }),
    says: 'Saved hero.sav in place (598 bytes). hero.sav: 3000 bytes, longer than a save; ' +
      'the old file is kept as hero.sav~' },
  { title: 'a file that is no save, chosen alone, is not written over and promises no copy',
    files: { 'hero.sav': noSave }, pick: 'hero.sav',
    opened: 'hero.sav is no save: it holds 3000 bytes, and a save holds 598. Editing it makes ' +
      'it a save; the page gives you that save as a download, and leaves the file as it is.',
    act: (page) => typeInto(page, 'f-playerStats-HP', '9'),
    after: () => ({ 'hero.sav': noSave }),
    says: 'hero.sav is no save, so it is not written over: the command line would keep it ' +
      'beside the new save as hero.sav~, which the page can write only in a folder you open ' +
      '("Open the game\'s save folder…"). Saved hero.sav (598 bytes) as a download' },
  { title: 'the game saved meanwhile: the changes kept on the newer save, which is backed up first',
    files: { 'hero.sav': sample },
    act: async (page, b) => {
      await typeInto(page, 'f-playerStats-GOLD', '5000');
      await statusAfter(page, '#save');
      await typeInto(page, 'f-playerStats-HP', '78');
      await fillFolder(page, { 'hero.sav': want(['-mp', '3']), 'hero.sav~': sample });
      await statusAfter(page, '#save');
      check(await page.$eval('#keep-on-newer', (el) => !el.hidden),
        `${b.name}: the page offers to keep the changes on the newer save`);
      await page.click('#keep-on-newer');
      const changes = await page.$eval('#changes-lines', (el) => el.textContent);
      // The gold was saved by the first Save: the change since is the HP.
      check(changes === '.playerStats.HP: 50 -> 78',
        `${b.name}: the pending changes are shown against the newer save`, changes);
    },
    after: () => ({ 'hero.sav': want(['-mp', '3', '-hp', '78']),
      'hero.sav~': want(['-mp', '3']) }),
    says: 'Saved hero.sav in place (598 bytes); the save as it was is kept beside it as hero.sav~.' },
  { title: 'the game saved meanwhile a field the player changed too: nothing carried until it is settled',
    files: { 'hero.sav': sample },
    act: async (page, b) => {
      await typeInto(page, 'f-playerStats-HP', '78');
      await typeInto(page, 'f-playerStats-GOLD', '5000');
      await fillFolder(page, { 'hero.sav': want(['-hp', '60']) });
      await statusAfter(page, '#save');
      await page.click('#keep-on-newer');
      const told = await page.$eval('#save-status', (el) => el.textContent);
      check(told === 'Nothing was carried onto the newer save: the game changed these too, ' +
        'to other values. .playerStats.HP: 50 as opened, 60 in the game\'s save, 78 yours. ' +
        'Revert each, or set it as you want it, then try again.',
      `${b.name}: the member both changed is named, and nothing is carried`, told);
      const changes = await page.$eval('#changes-lines', (el) => el.textContent);
      check(changes === '.playerStats.HP: 50 -> 78\n.playerStats.GOLD: 120 -> 5000',
        `${b.name}: the pending changes stay against the save as opened`, changes);
    },
    after: () => ({ 'hero.sav': want(['-hp', '60']) }),
    says: 'Not saved: hero.sav changed on disk since you opened it',
    // Set as the game has it, the member is no longer in dispute.
    then: async (page, b) => {
      await typeInto(page, 'f-playerStats-HP', '60');
      await page.click('#keep-on-newer');
      const changes = await page.$eval('#changes-lines', (el) => el.textContent);
      check(changes === '.playerStats.GOLD: 120 -> 5000',
        `${b.name}: settled, the change is carried onto the newer save`, changes);
      const said = await statusAfter(page, '#save');
      const differs = sameFolder(await readFolder(page),
        { 'hero.sav': want(['-hp', '60', '-gold', '5000']), 'hero.sav~': want(['-hp', '60']) });
      check(!differs, `${b.name}: the newer save is kept and the change written on it`,
        `${differs}; ${said}`);
    } },
  { title: 'a backup name free when the folder was read and taken now stops the save',
    files: { 'hero.sav': sample, 'hero.sav~': other }, hide: ['hero.sav~'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample, 'hero.sav~': other }),
    says: 'Not saved: hero.sav~ changed on disk since the page read the folder. The folder is as it was.' },
  { title: 'a backup that cannot be written leaves no empty file, and the save as it was',
    files: { 'hero.sav': sample }, failing: ['hero.sav~'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample }),
    says: 'Not saved: hero.sav: cannot make a backup: No space left on device. The folder is as it was.' },
  { title: 'a backup that does not read back as written is removed, and the save is not written',
    files: { 'hero.sav': sample }, losing: ['hero.sav~'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample }),
    says: 'Not saved: hero.sav~ does not read back as it was written. The folder is as it was.' },
  { title: 'a backup name that another program writes as the page writes it is left as it wrote it',
    files: { 'hero.sav': sample }, others: ['hero.sav~'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample, 'hero.sav~': Buffer.from('another program') }),
    says: 'Not saved: hero.sav~ does not read back as what the page wrote, and is left as it is.',
    // The folder is not as it was, and the page does not say it is.
    then: async (page, b) => {
      const said = await page.$eval('#save-status', (el) => el.textContent);
      check(said === 'Not saved: hero.sav~ does not read back as what the page wrote, and is left as it is.',
        `${b.name}: the page says no more of the folder`, said);
    } },
  { title: 'an older backup set aside that another program changes during the Save is left, in true words',
    files: { 'hero.sav': sample, 'hero.sav~': other }, later: ['hero.sav~.Wendrake-older'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': want(['-hp', '78']), 'hero.sav~': sample,
      'hero.sav~.Wendrake-older': Buffer.from('another program') }),
    says: 'hero.sav: saved, but its older backup is left as hero.sav~.Wendrake-older: another ' +
      'program changed it during the Save, and it was left as it is.' },
  { title: 'a save whose write fails after its backup: the backup is taken back',
    files: { 'hero.sav': sample, 'hero.sav~': other }, failing: ['hero.sav'],
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample, 'hero.sav~': other }),
    says: 'Not saved: hero.sav: cannot replace the file in its folder: No space left on ' +
      'device. The folder is as it was.' },
  { title: 'an older backup a run cut short set aside is put back first, in the command line\'s words',
    files: { 'hero.sav': sample, 'hero.sav~.Wendrake-older': other },
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': want(['-hp', '78']), 'hero.sav~': sample }),
    says: 'Saved hero.sav in place (598 bytes); the save as it was is kept beside it as hero.sav~. ' +
      'hero.sav~: put back: a run cut short had set this older backup aside as hero.sav~.Wendrake-older' },
  { title: 'the save as it was is kept first, then the save is written, and the page says so',
    files: { 'hero.sav': sample },
    act: async (page) => {
      await typeInto(page, 'f-playerStats-GOLD', '5000');
      await typeInto(page, 'f-playerItems-3', '25');
    },
    after: () => ({ 'hero.sav': want(['-gold', '5000', '-item', '3', '25']), 'hero.sav~': sample }),
    says: 'Saved hero.sav in place (598 bytes); the save as it was is kept beside it as hero.sav~.' },
  { title: 'a second Save keeps hero.sav~ the save as opened',
    files: { 'hero.sav': sample },
    act: async (page) => {
      await typeInto(page, 'f-playerStats-GOLD', '5000');
      await statusAfter(page, '#save');
      await typeInto(page, 'f-playerStats-HP', '77');
    },
    after: () => ({ 'hero.sav': want(['-gold', '5000', '-hp', '77']), 'hero.sav~': sample }),
    says: 'Saved hero.sav in place (598 bytes); the save as you opened it was kept at the ' +
      'first save, as hero.sav~.' },
  { title: 'Undo after a Save is a change against the save as written, which Save writes',
    files: { 'hero.sav': sample },
    act: async (page, b) => {
      await typeInto(page, 'f-playerStats-HP', '78');
      await statusAfter(page, '#save');
      await page.click('#undo');
      const changes = await page.$eval('#changes-lines', (el) => el.textContent);
      check(changes.startsWith('.playerStats.HP: 78 -> 50'), `${b.name}: Undo after a Save shows a pending change`,
        changes);
    },
    after: () => ({ 'hero.sav': sample, 'hero.sav~': sample }),
    says: 'Saved hero.sav in place (598 bytes); the save as you opened it was kept at the ' +
      'first save, as hero.sav~.' },
  { title: 'one chosen file: written in place once a copy is kept in the browser',
    files: { 'hero.sav': sample }, pick: 'hero.sav',
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': want(['-hp', '78']) }),
    says: 'Saved hero.sav in place (598 bytes); the save as you opened it is kept as a copy ' +
      'in this browser (Kept in this browser, below).',
    then: async (page, b) => {
      const kept = await page.$eval('#originals', (el) => el.innerText);
      check(/^hero\.sav, opened .*, 598 bytes/m.test(kept), `${b.name}: the browser lists the copy it keeps`, kept);
      await clickClear(page, '#originals button[aria-label="Restore the copy of hero.sav"]');
      const changes = await page.$eval('#changes-lines', (el) => el.textContent);
      check(changes.startsWith('.playerStats.HP: 78 -> 50'),
        `${b.name}: the copy restores the save as opened, as a change to save`, changes);
      // Twenty-one saves opened later: the newest 20 copies are kept, and
      // the only backup of hero.sav as well, marked as such.
      await page.evaluate(() => { window.confirm = () => true; });
      const others = {};
      for (let k = 0; k < 21; ++k)
        others[`s${String(k).padStart(2, '0')}.sav`] = sample;
      await fillFolder(page, others);
      for (const name of Object.keys(others)) {
        await page.evaluate((n) => { window.__picked = n; }, name);
        await page.click('#pick-file');
        await page.waitForFunction((n) => document.getElementById('save-name').textContent === n &&
          document.querySelector(`#originals button[aria-label="Remove the copy of ${n}"]`), {}, name);
      }
      const copies = await page.$$eval('#originals li', (l) => l.map((e) => e.textContent));
      const only = copies.filter((t) => t.startsWith('hero.sav,'));
      check(copies.length === 21 && only.length === 1 && only[0].includes(', the only copy of the ' +
        'save as it was before the page wrote over it: kept until you remove it') &&
        !copies.some((t) => t.startsWith('s00.sav,')),
      `${b.name}: the only backup of a save outlasts the newest 20, and is marked`, copies.join(' | '));
      // Restoring another save's copy restores nothing into the open one.
      const before = await page.$eval('#changes', (el) => el.innerText);
      await clickClear(page, '#originals button[aria-label="Restore the copy of hero.sav"]');
      const told = await page.$eval('#save-status', (el) => el.textContent);
      check(told.startsWith('hero.sav is not open: open it') &&
        await page.$eval('#save-name', (el) => el.textContent) === 's20.sav' &&
        await page.$eval('#changes', (el) => el.innerText) === before,
      `${b.name}: a copy of another save is not restored into the open one`, told);
      await clickClear(page, '#originals button[aria-label="Remove the copy of hero.sav"]');
      await page.waitForFunction(() => !document.querySelector(
        '#originals button[aria-label="Remove the copy of hero.sav"]'));
      const left = await page.$$eval('#originals li', (l) => l.length);
      check(left === 20, `${b.name}: the player removes the only copy, and the newest 20 stay`, left);
    } },
  { title: 'one chosen file, and no storage for a copy: saved only as a download',
    files: { 'hero.sav': sample }, pick: 'hero.sav', noStorage: true,
    act: (page) => typeInto(page, 'f-playerStats-HP', '78'),
    after: () => ({ 'hero.sav': sample }),
    says: 'No copy of the save as it was could be kept in this browser, so it was not ' +
      'written in place. Saved hero.sav (598 bytes) as a download' },
];

async function testPromises(b, browser) {
  for (const row of promises) {
    const { page, seen } = await servedPage(browser, row);
    const downloads = fs.mkdtempSync(path.join(scratch, 'downloads-'));
    await b.downloadsTo(browser, page, downloads);
    await fillFolder(page, row.files);
    if (row.pick) {
      await page.evaluate((n) => { window.__picked = n; }, row.pick);
      await page.click('#pick-file');
      await page.waitForFunction(() => !document.getElementById('editor').hidden ||
        !document.getElementById('not-a-save').hidden);
      if (row.opened) {
        const told = await page.$eval('#not-a-save-text', (el) => el.textContent);
        check(told === row.opened, `${b.name}: ${row.title}: what opening says`, told);
        await page.click('#edit-anyway');
      }
    } else {
      await openFromFolder(page, 'hero.sav');
    }
    await row.act(page, b);
    const said = await statusAfter(page, '#save');
    const differs = sameFolder(await readFolder(page), row.after());
    check(!differs && said.startsWith(row.says), `${b.name}: ${row.title}`, `${differs}; ${said}`);
    if (row.then)
      await row.then(page, b);
    check(seen.errors.length === 0, `${b.name}: ${row.title}: no error on the page`, seen.errors.join('; '));
    await page.close();
  }
}

// A Save whose step fails on the disk ends as the command line's run does
// with that same call failing: the core's own recovery is carried out, and
// the folder is then, name for name and byte for byte, what that run
// leaves (made in the page's own core, the call failing as the disk did).
// One row for each step of each kind of plan; and one whose folder is
// listed save first, whose steps come in the order of the journal all the
// same.
const failingPlans = [
  { title: 'a save alone', files: { 'hero.sav': sample } },
  { title: 'a save over an older backup', files: { 'hero.sav': sample, 'hero.sav~': other } },
  { title: 'numbered backups', method: 'numbered',
    files: { 'hero.sav': sample, 'hero.sav.~1~': other } },
  { title: 'a file that is no save', name: 'big.sav', files: { 'big.sav': noSave } },
  { title: 'a second Save', files: { 'hero.sav': sample, 'hero.sav~': other }, twice: true },
];

// What the core's own run leaves in its folder for the Save the page is
// about to make, with the call failing where given, and its steps.
async function coreOutcome(page, name, files, method, backingUp, failAt, failWith) {
  return page.evaluate((n, given, m, backup, at, error) => {
    const core = window.wendrake;
    core.empty('/disk/');
    for (const [file, bytes] of Object.entries(given))
      core.put('/disk/' + file, new Uint8Array(bytes));
    core.put('/page/edit.json', core.run(['-o', '/page/work.sav', '-json'], { raw: true }).out);
    const run = core.run([...(backup ? ['-backup'] : []), '-o', n, '-import', '/page/edit.json'],
      { folder: '/disk/', method: m, plan: true, failAt: at, failWith: error });
    const left = {};
    for (const file of core.list('/disk/'))
      left[file] = Array.from(core.get('/disk/' + file));
    core.empty('/disk/');
    return { steps: run.steps, left, run };
  }, name, Object.fromEntries(Object.entries(files).map(([n, b]) => [n, Array.from(b)])),
  method || 'existing', backingUp, failAt, failWith);
}

async function testFailedSteps(b, browser) {
  for (const row of failingPlans) {
    const name = row.name || 'hero.sav';
    const steps = [];
    for (let j = 0; ; ++j) {
      const { page, seen } = await servedPage(browser, { failStep: row.twice ? 0 : j + 1 });
      await fillFolder(page, row.files);
      await openFromFolder(page, name);
      if (row.method)
        await page.select('#backup-kind', row.method);
      let files = row.files;
      if (row.twice) {
        await typeInto(page, 'f-playerStats-GOLD', '7');
        await statusAfter(page, '#save');
        files = await readFolder(page);
        await page.evaluate((k) => { window.__steps = []; window.__failStep = k; }, j + 1);
      }
      await typeInto(page, 'f-playerStats-HP', '9');
      const clean = await coreOutcome(page, name, files, row.method, !row.twice, 0, '');
      if (j === 0)
        steps.push(...clean.steps);
      const disk = clean.steps.length;
      if (j >= disk) {
        await page.close();
        break;
      }
      const failing = clean.steps[j];
      const failIn = ['createWritable', 'write', 'close'][j % 3];
      await page.evaluate((f) => { window.__failIn = f; }, failIn);
      const error = failing.remove !== undefined ? 'NoModificationAllowedError' : 'QuotaExceededError';
      const want = await coreOutcome(page, name, files, row.method, !row.twice, failing.call, error);
      const said = await statusAfter(page, '#save');
      const left = await readFolder(page);
      const wanted = Object.fromEntries(Object.entries(want.left).map(([n, bytes]) => [n, Buffer.from(bytes)]));
      const differs = sameFolder(left, wanted);
      // The page says what the core's run says came to pass: done after
      // all, done with something left over, or not done.
      const words = want.run.problems.map((p) => p.text).join('; ');
      const told = want.run.status === 0 ? said.startsWith(`Saved ${name} in place (`)
        : !Buffer.from(files[name]).equals(wanted[name]) ? said === `${words}.`
          : said === `Not saved: ${words}.${sameFolder(wanted, files) ? '' : ' The folder is as it was.'}`;
      check(!differs && told,
        `${b.name}: ${row.title}, step ${j + 1} of ${disk} failing ` +
        `(${failing.remove ?? `${failing.write}, at ${failIn}`}): the folder is the command ` +
        'line\'s, and the page says so',
        `${differs}; ${said}`);
      check(seen.errors.length === 0, `${b.name}: ${row.title}, step ${j + 1}: no error on the page`,
        seen.errors.join('; '));
      await page.close();
    }
    check(steps.length > 0, `${b.name}: ${row.title}: the plan has steps`);
  }
  // A recovery that fails too: the page says so, and what the folder
  // holds, in which the save as opened and the older backup both are.
  {
    const { page, seen } = await servedPage(browser, { failStep: [3, 4] });
    await fillFolder(page, { 'hero.sav': sample, 'hero.sav~': other });
    await openFromFolder(page, 'hero.sav');
    await typeInto(page, 'f-playerStats-HP', '9');
    const said = await statusAfter(page, '#save');
    const left = await readFolder(page);
    const holds = (bytes) => Object.values(left).some((b) => Buffer.compare(b, bytes) === 0);
    check(holds(sample) && holds(other) && said.startsWith('Not saved: hero.sav: ') &&
      said.includes('; the folder holds hero.sav (598 bytes'),
    `${b.name}: a recovery that fails too is told, with what the folder holds`, said);
    check(seen.errors.length === 0, `${b.name}: a recovery that fails: no error on the page`,
      seen.errors.join('; '));
    await page.close();
  }
  // Listed save first: the writes come in the journal's order, not the
  // listing's.
  const { page } = await servedPage(browser, { reversed: true });
  await fillFolder(page, { 'hero.sav': sample, 'hero.sav~': other });
  await openFromFolder(page, 'hero.sav');
  await typeInto(page, 'f-playerStats-HP', '9');
  const { steps } = await coreOutcome(page, 'hero.sav', { 'hero.sav': sample, 'hero.sav~': other },
    'existing', true, 0, '');
  await statusAfter(page, '#save');
  const made = await page.evaluate(() => window.__steps);
  const windows = await page.evaluate(() => window.__windows);
  console.log(`measured: ${b.name}: from the page's last look at a name to its write's close, ` +
    `${Math.max(...windows).toFixed(1)} ms at most over ${windows.length} writes`);
  const journal = steps.map((s) => (s.write !== undefined ? 'write ' + s.write : 'remove ' + s.remove));
  check(made.join(', ') === journal.join(', ') && journal.indexOf('write hero.sav~') <
    journal.indexOf('write hero.sav'),
  `${b.name}: listed save first, the writes follow the journal: the backup before the save`,
  `${made.join(', ')} against ${journal.join(', ')}`);
  await page.close();
}

// The folder list: sorted, each save with its name, map and play time,
// what is no save marked, backups beside their save; names escaped and
// kept apart, so that a right-to-left override reverses nothing.
async function testFolderList(b, browser) {
  const { page, seen } = await servedPage(browser);
  await fillFolder(page, {
    'b.sav': sample, 'a.sav': noSave, 'b.sav~': other, 'evil\u202e.sav': sample, 'b.sav.~1~': other,
    'b.sav~.Wendrake-older': sample,
  });
  await page.click('#pick-folder');
  await page.waitForSelector('#folder-saves button');
  const listed = await page.$eval('#folder-saves', (el) => el.innerText.trim());
  const wanted = 'a.sav: no save (3000 bytes)\n' +
    'b.sav: Hero, map 4, play time 3600 (as the game counts it)\n' +
    'backup b.sav.~1~: Older, map 1, play time 0 (as the game counts it) CompareRestore\n' +
    'backup b.sav~: Older, map 1, play time 0 (as the game counts it) CompareRestore\n' +
    'older backup set aside by a run cut short b.sav~.Wendrake-older: Hero, map 4, play time 3600 (as the game counts it) CompareRestore\n' +
    'evil\\342\\200\\256.sav: Hero, map 4, play time 3600 (as the game counts it)';
  check(listed === wanted, `${b.name}: the folder lists its saves, sorted, with their backups`, JSON.stringify(listed));
  await clickClear(page, '#folder-saves button[aria-label="Compare b.sav~ with b.sav"]');
  const compared = await page.$eval('#compared-lines', (el) => el.textContent);
  check(compared.startsWith('.saveName: "Older" -> "Hero"'), `${b.name}: a backup is compared with its save`, compared);
  const comparedSaid = await page.$$eval('#compared-said li', (l) => l.map((el) => el.innerText));
  check(comparedSaid[0] === 'Name "Older" → "Hero" .saveName' &&
    comparedSaid.includes('Map 1 → 4 .curLevel'),
  `${b.name}: the comparison is said in the player's words, a map as the game counts it`,
  comparedSaid.join(' | '));
  // The copy of a save kept when it was opened, restored while another is
  // open: that save is opened from the folder, and the copy restored there.
  await clickClear(page, '#folder-saves > li:nth-child(2) > button');
  await page.waitForFunction(() => document.getElementById('save-name').textContent === 'b.sav');
  // A file a README line names is read from the save's folder.
  const cliFolder = fs.mkdtempSync(path.join(scratch, 'cli-'));
  fs.writeFileSync(path.join(cliFolder, 'b.sav'), sample);
  fs.writeFileSync(path.join(cliFolder, 'b.sav~'), other);
  const diffed = cli(['-o', 'b.sav', '-diff', 'b.sav~'], cliFolder).toString();
  for (const [line, said] of [
    ['Wendrake -o b.sav -diff b.sav~', diffed.trim()],
    ['-diff b.sav.~9~', '-diff b.sav.~9~: there is no b.sav.~9~ in the save\'s folder'],
    ['-diff ../b.sav~', '-diff ../b.sav~: the page reads only the files in the save\'s own ' +
      'folder, by their names'],
  ]) {
    const got = (await runTyped(page, line)).trim();
    check(got === said, `${b.name}: in a folder, ${line} says what the command line says`, got);
  }
  await clickClear(page, '#folder-saves > li:nth-child(3) > button');
  // Once the copy of the save opened is listed, the list is drawn anew no more.
  await page.waitForFunction(() => document.querySelector(
    '#originals button[aria-label="Remove the copy of evil\u202e.sav"]'));
  await page.evaluate(() => { document.getElementById('save-status').textContent = ''; });
  await clickClear(page, '#originals button[aria-label="Restore the copy of b.sav"]');
  await page.waitForFunction(() => document.getElementById('save-status').textContent !== '');
  const restored = await page.$eval('#save-status', (el) => el.textContent);
  check(await page.$eval('#save-name', (el) => el.textContent) === 'b.sav' &&
    restored === 'Restored from b.sav; Save writes it to b.sav.',
  `${b.name}: a copy of another save is restored into that save, opened from the folder`, restored);
  if (screenshot && b.name === 'chromium') {
    await clickClear(page, '#folder-saves > li:nth-child(2) > button');
    await page.waitForSelector('#editor:not([hidden])');
    await typeInto(page, 'f-playerStats-GOLD', '5000');
    // At 1,280 px wide, 800 and on a phone's 360; and at 1,280 in the dark.
    for (const [width, height, file, scheme] of [[1280, 800, screenshot, 'light'],
      [800, 700, screenshot.replace(/\.png$/, '-800.png'), 'light'],
      [360, 740, screenshot.replace(/\.png$/, '-360.png'), 'light'],
      [1280, 800, screenshot.replace(/\.png$/, '-dark.png'), 'dark']]) {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await page.setViewport({ width, height });
      await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
      await page.screenshot({ path: file, fullPage: false });
    }
  }
  check(seen.errors.length === 0, `${b.name}: the folder list: no error on the page`, seen.errors.join('; '));
  await page.close();
}

// A large folder: every save and backup listed, with how far the reading
// has come shown meanwhile; its time is reported beside the budget.
async function testLargeFolder(b, browser) {
  const { page, seen } = await servedPage(browser);
  await page.evaluate(async (bytes) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('game', { recursive: true }).catch(() => {});
    const game = await root.getDirectoryHandle('game', { create: true });
    const names = [];
    for (let k = 0; k < 2000; ++k)
      names.push(`s${String(k).padStart(4, '0')}.sav`);
    for (let k = 0; k < 200; ++k)
      names.push(`s${String(k * 10).padStart(4, '0')}.sav~`);
    const save = new Uint8Array(bytes);
    for (let k = 0; k < names.length; k += 50)
      await Promise.all(names.slice(k, k + 50).map(async (name) => {
        const out = await (await game.getFileHandle(name, { create: true })).createWritable();
        await out.write(save);
        await out.close();
      }));
  }, Array.from(sample));
  const { ms, said, shown } = await page.evaluate(async () => {
    const seen = [];
    const status = document.getElementById('folder-status');
    new MutationObserver(() => seen.push(status.textContent)).observe(status, { childList: true });
    const t = performance.now();
    document.getElementById('pick-folder').click();
    await new Promise((resolve) => {
      const done = () => (/ saves? in the folder\.$/.test(status.textContent) ? resolve() : setTimeout(done, 5));
      done();
    });
    return { ms: performance.now() - t, said: seen, shown: document.querySelectorAll('#folder-saves > li').length };
  });
  const backups = await page.$$eval('#folder-saves li li', (l) => l.length);
  console.log(`budget: ${b.name}: 2,000 saves and 200 backups listed in ${(ms / 1000).toFixed(2)} s`);
  check(shown === 2000 && backups === 200 && said.some((t) => t.startsWith('Reading the folder: ')),
    `${b.name}: a large folder lists every save and backup, saying how far it has read`,
    `${shown} saves, ${backups} backups; ${said.slice(0, 3).join(' | ')}`);
  check(seen.errors.length === 0, `${b.name}: a large folder: no error on the page`, seen.errors.join('; '));
  await page.close();
}

async function testOfflineAndBudget(browser) {
  const { page, seen } = await newPage(browser);
  await page.setOfflineMode(true);
  const readyAt = await ready(page);
  await open(page, heroFile);
  await typeInto(page, 'f-playerStats-HP', '12');
  const changes = await page.$eval('#changes-lines', (el) => el.textContent);
  check(changes.startsWith('.playerStats.HP: 50 -> 12'), 'chromium: offline, the page edits', changes);
  check(seen.requests.every((u) => u === pageUrl), 'chromium: offline: no request but the page itself');
  // An edit's time to the pending list with 71 changes pending, reported
  // beside the budget (a timed check would fail on a loaded machine).
  await typeInto(page, 'all-items-value', '42');
  await reveal(page, 'all-items');
  await page.click('#all-items');
  await reveal(page, 'open-chests');
  await page.click('#open-chests');
  const editMs = await page.evaluate(() => {
    const times = [];
    const field = document.getElementById('f-playerStats-MP');
    for (let k = 0; k < 20; ++k) {
      const t = performance.now();
      field.value = String(100 + k);
      field.dispatchEvent(new Event('change'));
      times.push(performance.now() - t);
    }
    return times.sort((a, b) => a - b)[10];
  });
  const pending = await page.$$eval('#changes li', (l) => l.length);
  console.log(`budget: an edit shows in the pending list in ${editMs.toFixed(1)} ms (median of 20), ` +
    `${pending} changes pending`);
  const size = fs.statSync(pagePath).size;
  const gzipped = zlib.gzipSync(fs.readFileSync(pagePath), { level: 9 }).length;
  console.log(`budget: Wendrake.html ${(size / 1024).toFixed(0)} KB, ` +
    `${(gzipped / 1024).toFixed(0)} KB gzipped, ready to edit ${readyAt.toFixed(0)} ms after load`);
  check(size < 200 * 1024 && gzipped < 100 * 1024, 'Wendrake.html is under 200 KB, and 100 KB gzipped');
  check(readyAt < 300, 'the page is ready to edit within 300 ms');
  await page.close();
}

// What the page says, in the player's words: a typed command line's
// output names the save, a file it cannot reach is answered with what the
// page does instead, a document's problem keeps its line and column, and
// every text is legible in the light and the dark scheme.
async function testWords(b, browser) {
  const { page, seen } = await newPage(browser);
  await ready(page);
  await open(page, heroFile);
  for (const [line, said] of [
    ['-dry -hp 5', 'hero.sav: .playerStats.HP: 50 -> 5'],
    ['Wendrake -o hero.sav -diff hero.sav', ''],
    ['-o other.sav -hp 5', '-o other.sav: the page edits the save it has open (hero.sav); ' +
      'open another with "Choose a save…"'],
    // A value is an entry in its own turn, as the run reads it.
    ['-name -o other.sav', '-o other.sav: the page edits the save it has open (hero.sav); ' +
      'open another with "Choose a save…"'],
    ['-import hero.json', '-import hero.json: the page reads a document from your disk with ' +
      '"Import a JSON document…"'],
    ['-names names.json -item Potion 5', '-names names.json: the page loads a name table with ' +
      '"Load names…", and a line typed here uses it'],
    ['-namesake names.json', '-namesake names.json: the page loads a name table with ' +
      '"Load names…", and a line typed here uses it'],
    ['-open /page/opened.sav -gold 31337', '-open /page/opened.sav: the page edits the save it ' +
      'has open (hero.sav); open another with "Choose a save…"'],
    ['-importing -', '-importing -: the page has no standard input; it reads a document from ' +
      'your disk with "Import a JSON document…"'],
    ['-diff hero.sav~', '-diff hero.sav~: the page reads no file but the save it has open; open ' +
      'the game\'s save folder with "Open the game\'s save folder…", and the page reads the ' +
      'files beside the save'],
    ['-backup -dry -hp 5', 'hero.sav: .playerStats.HP: 50 -> 5\nnote: -backup: nothing is ' +
      'written until you Save, and every Save keeps the save as it was, as -backup does'],
  ]) {
    const got = await runTyped(page, line);
    check(got.trim() === said, `${b.name}: the command line ${line} says what it does`, got);
  }
  const bad = path.join(scratch, 'bad.json');
  fs.writeFileSync(bad, '{\n  "playerStats": {"HP": 12abc}\n}');
  await (await page.$('#json-input')).uploadFile(bad);
  await page.waitForFunction(() => document.getElementById('json-status').textContent !== '');
  const said = await page.$eval('#json-status', (el) => el.textContent);
  check(said === "bad.json was not applied: bad.json:2:25: unexpected '12abc'",
    `${b.name}: a document's problem keeps its line and column`, said);
  await typeInto(page, 'f-playerStats-HP', '12abc');
  const why = await page.$eval('#save-why', (el) => el.textContent);
  check(why === 'Save waits until each field holds a value: HP: 12abc is not a whole number',
    `${b.name}: a greyed Save says why`, why);
  await typeInto(page, 'f-isLoaded', '0');
  const loaded = await page.$eval('#f-isLoaded-problem', (el) => el.textContent);
  check(loaded === 'isLoaded: every write marks a save loaded, as the game does, so it stays 1.',
    `${b.name}: isLoaded is explained, not snapped back in silence`, loaded);
  if (b.name === 'chromium') {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      const worst = await page.evaluate(() => {
        const luminance = (rgb) => {
          // rgb(255, 0, 0), or color(srgb 1 0 0) as a mix is given
          const scale = rgb.startsWith('color(') ? 1 : 255;
          const [r, g, bl] = rgb.match(/[\d.]+/g).slice(0, 3).map((v) => {
            const c = Number(v) / scale;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
        };
        const back = luminance(getComputedStyle(document.documentElement).backgroundColor === 'rgba(0, 0, 0, 0)'
          ? (matchMedia('(prefers-color-scheme: dark)').matches ? 'rgb(18, 18, 18)' : 'rgb(255, 255, 255)')
          : getComputedStyle(document.documentElement).backgroundColor);
        let low = { ratio: 99 };
        for (const el of document.querySelectorAll('body *')) {
          if (!el.offsetParent || ![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
            continue;
          if (el.closest('button, input, select'))
            continue; // the browser's own controls, in the browser's own colours
          const fore = luminance(getComputedStyle(el).color);
          const ratio = (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
          if (ratio < low.ratio)
            low = { ratio, what: el.id || el.className || el.tagName };
        }
        return low;
      });
      check(worst.ratio >= 4.5, `chromium: every text has a contrast of 4.5:1 in the ${scheme} scheme`,
        `${worst.ratio.toFixed(2)} at ${worst.what}`);
    }
  }
  check(seen.errors.length === 0, `${b.name}: words: no error on the page`, seen.errors.join('; '));
  await page.close();
}

// A name table the player loads names the numbers at each field, in the
// pending changes, in the folder list and in a compared diff, as the
// command line's -names does; the search box finds a field by its supplied
// name; the table stays in the browser until the player removes it.
async function testNames(b, browser) {
  const { page, seen } = await servedPage(browser);
  const table = path.join(scratch, 'names.json');
  fs.writeFileSync(table, JSON.stringify({ language: 'en', game: '1.0',
    items: { 4: 'Potion', 14: 'Ether' }, chests: { 2: 'Cave chest' }, maps: { 3: 'Forest', 6: 'Castle gate' },
    equipment: { ARMOR: { 2: 'Chain mail' } } }));
  const status = () => page.$eval('#names-status', (el) => el.textContent);
  await (await page.$('#names-input')).uploadFile(table);
  await page.waitForSelector('#remove-names:not([hidden])');
  check(await status() === 'Names from names.json, in en, for 1.0.',
    `${b.name}: names: the table loaded says what it is`, await status());
  await fillFolder(page, { 'b.sav': sample });
  await openFromFolder(page, 'b.sav');
  const listed = await page.$eval('#folder-saves', (el) => el.innerText.trim());
  check(listed === 'b.sav: Hero, map 4 (Forest), play time 3600 (as the game counts it)',
    `${b.name}: names: the folder list names the map`, listed);
  const named = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('.supplied')].filter((s) => s.textContent)
      .map((s) => [s.id, s.textContent]).sort()));
  const wanted = { 'f-curLevel-name': 'Forest', 'f-equipedItems-ARMOR-name': 'Chain mail',
    'f-playerItems-14-name': 'Ether', 'f-playerItems-4-name': 'Potion',
    'f-workingChests-2-name': 'Cave chest' };
  check(JSON.stringify(named) === JSON.stringify(wanted),
    `${b.name}: names: each field shows the name its number has`, JSON.stringify(named));
  const offered = await page.$eval('#f-equipedItems-ARMOR', (el) =>
    [...(el.list?.options ?? [])].map((o) => `${o.value} ${o.label}`).join(', '));
  check(offered === '2 Chain mail',
    `${b.name}: names: a slot offers the values the table names, to choose from`, offered);
  // A name the table gives a value another field may take finds that
  // field, and says which value it is.
  for (const [typed, fields, told] of [
    ['ETHER', ['f-playerItems-14'], ''],
    ['castle', ['f-curLevel'], 'Castle gate: 6 in Map, as stored (curLevel)'],
    ['chain', ['f-equipedItems-ARMOR'], 'Chain mail: 2 in Armour (ARMOR)'],
  ]) {
    await page.$eval('#search', (el, t) => { el.value = t; el.dispatchEvent(new Event('input')); },
      typed);
    const found = await page.evaluate(() => [...document.querySelectorAll('#fields input')]
      .filter((i) => i.offsetParent).map((i) => i.id));
    const said = await page.$eval('#search-values', (el) => el.innerText.trim());
    check(JSON.stringify(found) === JSON.stringify(fields) && said === told,
      `${b.name}: names: the search box finds ${typed} by the table's names`,
      `${JSON.stringify(found)} ${said}`);
  }
  await page.$eval('#search', (el) => { el.value = ''; el.dispatchEvent(new Event('input')); });
  const typed = (await runTyped(page, '-dry -item potion 5 -item Ether 1')).trim();
  check(typed === 'b.sav: .playerItems[4]: 7 -> 5  # Potion\nb.sav: .playerItems[14]: 0 -> 1  # Ether',
    `${b.name}: names: a line typed on the page takes the table's names`, JSON.stringify(typed));
  await typeInto(page, 'f-playerItems-4', '9');
  const changes = await page.$eval('#changes-lines', (el) => el.textContent);
  check(changes.startsWith('.playerItems[4]: 7 -> 9  # Potion'),
    `${b.name}: names: as the command line prints it, a pending change ends with the name it ` +
    'touches', changes);
  const said = await page.$eval('#changes li', (el) => el.textContent);
  check(said === 'Item 4 (Potion) 7 → 9 .playerItems[4]Revert',
    `${b.name}: names: a pending change is said in the player's words, with the table's name`, said);
  // Compared with another save: the lines the command line's -names
  // prints for the same two records.
  const otherFile = path.join(scratch, 'before.sav');
  fs.writeFileSync(otherFile, expected(sample, ['-item', '4', '0', '-map', '0']));
  await (await page.$('#other-input')).uploadFile(otherFile);
  await page.waitForSelector('#compared:not([hidden])');
  const compared = await page.$eval('#compared-lines', (el) => el.textContent);
  const folder = fs.mkdtempSync(path.join(scratch, 'names-'));
  fs.writeFileSync(path.join(folder, 'work.sav'), expected(sample, ['-item', '4', '9']));
  fs.copyFileSync(otherFile, path.join(folder, 'before.sav'));
  const cliLines = cli(['-o', 'work.sav', '-names', table, '-diff', 'before.sav'], folder)
    .toString().trimEnd();
  check(compared === cliLines && compared.includes('# Potion'),
    `${b.name}: names: another save is compared as -names -diff compares it`,
    `${JSON.stringify(compared)} against ${JSON.stringify(cliLines)}`);
  // A table that cannot be taken is refused where it stands, and the one
  // before stays.
  const huge = `{"language": "${'x'.repeat(1 << 20)}"}`;
  for (const [title, name, text, said] of [
    ['a table naming an item no save holds', 'bad-names.json', '{"items": {"45": "Ghost"}}',
      'bad-names.json:1:12: items.45: no such item (0 to 44)'],
    ['a table larger than the command line takes', 'huge.json', huge, 'huge.json: larger than 1 MiB'],
  ]) {
    const bad = path.join(scratch, name);
    fs.writeFileSync(bad, text);
    await page.$eval('#names-problem', (el) => { el.textContent = ''; });
    await (await page.$('#names-input')).uploadFile(bad);
    await page.waitForFunction(() => document.getElementById('names-problem').textContent !== '');
    const problem = await page.$eval('#names-problem', (el) => el.textContent);
    check(problem === `${name} was not loaded: ${said}` &&
      await status() === 'Names from names.json, in en, for 1.0.',
    `${b.name}: names: ${title} is refused as the command line refuses it`, problem);
  }
  let cliSaid = '';
  try {
    cli(['-names', path.join(scratch, 'huge.json'), '-o', 'nothere.sav', '-list']);
  } catch (e) {
    cliSaid = e.stderr.toString();
  }
  check(cliSaid === `Wendrake: -names: ${path.join(scratch, 'huge.json')}: larger than 1 MiB\n`,
    `${b.name}: names: the command line refuses the same table in the same words`, cliSaid);
  // What a table says of itself shows as one line, however long.
  const long = path.join(scratch, 'long-names.json');
  fs.writeFileSync(long, JSON.stringify({ language: 'en-'.repeat(100000) }));
  await (await page.$('#names-input')).uploadFile(long);
  await page.waitForFunction(() => document.getElementById('names-status').textContent
    .startsWith('Names from long-names.json'));
  check(await status() === `Names from long-names.json, in ${'en-'.repeat(13)}e….`,
    `${b.name}: names: a long language shows cut`, await status());
  await (await page.$('#names-input')).uploadFile(table);
  await page.waitForFunction(() => document.getElementById('names-status').textContent
    .startsWith('Names from names.json'));
  check(seen.errors.length === 0, `${b.name}: names: no error on the page`, seen.errors.join('; '));
  await page.close();
  // The page opened again, in the same browser.
  const again = async () => {
    const opened = await servedPage(browser);
    const said = await opened.page.$eval('#names-status', (el) => el.textContent);
    return { ...opened, said };
  };
  const kept = await again();
  check(kept.said === 'Names from names.json, in en, for 1.0.',
    `${b.name}: names: the table stays in the browser`, kept.said);
  await kept.page.click('#remove-names');
  await kept.page.close();
  const removed = await again();
  check(removed.said.startsWith('No name table is loaded'),
    `${b.name}: names: until the player removes it`, removed.said);
  await removed.page.close();
}

// Opening a save over edits not yet saved asks first; a no keeps them.
async function testUnsavedEdits(b, browser) {
  const { page, seen } = await newPage(browser);
  await ready(page);
  await open(page, heroFile);
  await typeInto(page, 'f-playerStats-HP', '12');
  const asked = [];
  // Answered once it is asked: the page reads the file first, which may
  // take a while on a busy machine.
  const answer = (yes) => new Promise((resolve) => page.once('dialog', async (d) => {
    asked.push(d.message());
    await (yes ? d.accept() : d.dismiss());
    resolve();
  }));
  // A dialog that never comes fails the checks below, not the whole run.
  const within = (promise) => Promise.race([promise, new Promise((r) => setTimeout(r, 10000))]);
  const no = answer(false);
  await (await page.$('#file-input')).uploadFile(heroFile);
  await within(no);
  await settled(page);
  const kept = await page.$eval('#f-playerStats-HP', (el) => el.value);
  check(asked[0] === 'hero.sav has changes that are not saved. Open hero.sav and drop them?' &&
    kept === '12', `${b.name}: opening over unsaved edits asks, and a no keeps them`,
    `${asked[0]}; HP ${kept}`);
  const yes = answer(true);
  await (await page.$('#file-input')).uploadFile(heroFile);
  await within(yes);
  await page.waitForFunction(() => document.getElementById('f-playerStats-HP').value === '50');
  check(asked.length === 2, `${b.name}: and a yes opens the save as it is`);
  check(seen.errors.length === 0, `${b.name}: unsaved edits: no error on the page`, seen.errors.join('; '));
  await page.close();
}

// axe-core, run in the page with a save open and a name table loaded, in
// the light and the dark scheme, finds no violation.
const axeSource = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname),
  'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

async function testAccessibility(b, browser) {
  const table = path.join(scratch, 'axe-names.json');
  fs.writeFileSync(table, JSON.stringify({ items: { 4: 'Potion' }, chests: { 2: 'Cave chest' },
    maps: { 3: 'Forest' }, equipment: { ARMOR: { 2: 'Chain mail' } } }));
  for (const scheme of ['light', 'dark']) {
    // Firefox takes the scheme from a preference, in a run of its own.
    const own = b.name === 'firefox' && scheme === 'dark'
      ? await b.launch({ 'layout.css.prefers-color-scheme.content-override': 0 }) : browser;
    const { page, seen } = await servedPage(own);
    if (b.name === 'chromium')
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    await (await page.$('#names-input')).uploadFile(table);
    await page.waitForSelector('#remove-names:not([hidden])');
    await fillFolder(page, { 'hero.sav': sample, 'hero.sav~': other });
    await openFromFolder(page, 'hero.sav');
    await typeInto(page, 'f-playerStats-GOLD', '5000');
    const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
    check(dark === (scheme === 'dark'), `${b.name}: the page is shown in the ${scheme} scheme`);
    await page.evaluate(axeSource);
    const found = await page.evaluate(async () => (await window.axe.run(document,
      { resultTypes: ['violations'] })).violations.map((v) =>
      `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    check(found.length === 0, `${b.name}: axe-core finds no violation in the ${scheme} scheme`,
      found.join('; '));
    check(seen.errors.length === 0, `${b.name}: accessibility: no error on the page`,
      seen.errors.join('; '));
    // The browser keeps a table loaded: the tests after start with none.
    await page.click('#remove-names');
    await page.close();
    if (own !== browser)
      await own.close();
  }
}

for (const b of browsers) {
  const browser = await b.launch();
  try {
    await testAccessibility(b, browser);
    await testEdits(b, browser);
    await testUnsavedEdits(b, browser);
    await testPlayerLook(b, browser);
    await testWords(b, browser);
    await testAgreement(b, browser);
    await testPlans(b, browser);
    await testPromises(b, browser);
    await testFailedSteps(b, browser);
    await testFolderList(b, browser);
    await testLargeFolder(b, browser);
    await testNames(b, browser);
    if (b.name === 'chromium')
      await testOfflineAndBudget(browser);
  } catch (e) {
    check(false, `${b.name}: the run went through`, e.stack);
  } finally {
    await browser.close();
  }
}
server.close();
fs.rmSync(scratch, { recursive: true, force: true });
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
