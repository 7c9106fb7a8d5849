// The page: a front end over the same core as the command line. Every
// edit, check, message, name and byte comes from the core's walk, run over
// a system held in memory; the page only shows what the core says, and
// carries out on the player's disk the steps the core planned.
'use strict';

const kRecordSize = 598;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// ---- The core ------------------------------------------------------------

// Where things live in the core's memory. The page's own files are in
// /page; a typed command runs in /command on the save under its own name,
// so that what it prints names the save; a folder of the player's disk is
// mirrored into /disk for a write's plan. No name of the player's meets
// one of the page's.
const kOpened = '/page/opened.sav'; // the save as last seen on disk
const kWork = '/page/work.sav'; // the working record
const kEdit = '/page/edit.json'; // a document applied to it
const kOther = '/page/other.sav'; // a save it is compared with
const kCompared = '/page/compared.sav'; // and what that is compared with
const kCommand = '/command/';
const kDisk = '/disk/';

class Core {
  constructor(module) {
    this.m = module;
    for (const folder of ['/page', '/command', '/disk'])
      this.call('_wd_folder', folder);
  }
  // Calls fn with each string as a C string and each Uint8Array as its
  // bytes and then its size; frees them after.
  call(fn, ...args) {
    const held = [];
    const given = [];
    for (const a of args) {
      if (typeof a === 'number') {
        given.push(a);
        continue;
      }
      const bytes = typeof a === 'string' ? encoder.encode(a) : a;
      const at = this.m._malloc(bytes.length + 1);
      this.m.HEAPU8.set(bytes, at);
      this.m.HEAPU8[at + bytes.length] = 0;
      held.push(at);
      given.push(at);
      if (typeof a !== 'string')
        given.push(bytes.length);
    }
    const result = this.m[fn](...given);
    held.forEach((at) => this.m._free(at));
    return result;
  }
  answer() {
    const at = this.m._wd_answer();
    const end = this.m.HEAPU8.indexOf(0, at);
    return JSON.parse(decoder.decode(this.m.HEAPU8.subarray(at, end)));
  }
  bytesAt(at, size) {
    return this.m.HEAPU8.slice(at, at + size);
  }
  put(path, bytes) { this.call('_wd_put', path, bytes); }
  remove(path) { this.call('_wd_remove', path); }
  folder(path) { this.call('_wd_folder', path); }
  empty(path) { this.call('_wd_empty', path); }
  list(path) {
    this.call('_wd_list', path);
    return this.answer();
  }
  get(path) {
    return this.call('_wd_get', path)
      ? this.bytesAt(this.m._wd_file(), this.m._wd_file_size()) : null;
  }
  // A run of the walk in folder, as `Wendrake ARGS...` there. Text from a
  // save is escaped as on a terminal, unless raw is asked for; backups are
  // named by method; with plan, the answer holds the steps by which the
  // run changed the folder.
  run(args, { folder = '/', raw = false, method = '', plan = false,
    failAt = 0, failWith = '' } = {}) {
    // The arguments go as bytes, each ended by a zero byte.
    const joined = encoder.encode(['Wendrake', ...args].map((a) => a + '\0').join(''));
    this.call('_wd_run', folder, joined, raw ? 0 : 1, method, plan ? 1 : 0,
      failAt, failWith);
    const answer = this.answer();
    const out = this.bytesAt(this.m._wd_out(), this.m._wd_out_size());
    return { ...answer, out, text: decoder.decode(out) };
  }
  // The bytes a step of a plan writes.
  stepBytes(file) {
    this.call('_wd_step_bytes', file);
    return this.bytesAt(this.m._wd_file(), this.m._wd_file_size());
  }
  // A typed value for one entry: null where taken (the record as a whole is
  // then the document at kEdit), else what is wrong with it.
  set(key, index, text) {
    this.call('_wd_set', kWork, key, String(index), encoder.encode(text), kEdit);
    return this.answer().problem ?? null;
  }
  whole(label, text, least, most) {
    this.call('_wd_whole', label, encoder.encode(text), least, most);
    return this.answer();
  }
  take(from, key, index) {
    return this.call('_wd_take', from, kWork, key, String(index), kEdit) === 1;
  }
  changes(was, now) {
    this.call('_wd_changes', was, now);
    return this.answer();
  }
  view(path) {
    this.call('_wd_view', path);
    return this.answer();
  }
  visible(text) {
    this.call('_wd_visible', text);
    return this.answer();
  }
  // 1 where entry is a backup of name, 2 where it is the older backup a
  // run cut short set aside, 0 where neither.
  backupOf(name, entry) { return this.call('_wd_backup_of', name, entry); }
  // What a player calls each member and named entry.
  words() {
    this.call('_wd_words');
    return this.answer();
  }
  // The option entry stands for, as the command line reads it, and how
  // many entries after it are its values; null where it is no option.
  option(entry) {
    const taken = this.call('_wd_option', entry);
    return taken < 0 ? null : { name: this.answer(), taken };
  }
  // Loads a name table (no bytes: none): the table as the page shows it,
  // or { problem }.
  names(label, bytes) {
    this.call('_wd_names', label, bytes);
    return this.answer();
  }
}

// ---- What the page holds -----------------------------------------------

const state = {
  core: null,
  name: '', // the save's file name
  original: null, // its bytes as last seen on disk: opened, or saved
  fileHandle: null, // where the browser lets the page write it back
  folderHandle: null, // the folder it is in, where the player opened it
  folderOpen: null, // the folder the player opened, listed
  // Where the first Save kept the save as it was opened; no later Save
  // replaces that.
  keptAs: null,
  history: [], // the working record after each change, across Saves
  at: -1, // where in history the page is
  base: null, // the record as opened, or as the last Save wrote it
  newer: null, // the save as the game wrote it since, where a Save found it
  doc: null, // the working record as the JSON document
  problems: new Map(), // a field's id, and why its value was refused
  names: null, // the name table loaded, as the core gives it, or none
  words: null, // what a player calls each member, from the core
  section: 'Hero', // the part of the save shown
};

const $ = (id) => document.getElementById(id);

function dirty() {
  return state.original !== null && state.history.length > 0 &&
    !sameBytes(state.history[state.at], state.base);
}

function sameBytes(a, b) {
  return a.length === b.length && a.every((x, k) => x === b[k]);
}

function problemText(answer) {
  return answer.problems.map((p) => p.text).join('; ');
}

// Text the core has escaped, kept apart from its neighbours so that no
// bidirectional control in it reorders them.
function isolated(text) {
  const bdi = document.createElement('bdi');
  bdi.textContent = text;
  return bdi;
}

// A name the player's disk holds, shown as the program shows names.
function shownName(name) {
  return isolated(state.core.visible(name));
}

// ---- The copies the browser keeps ----------------------------------------

// Every save's bytes as first opened, in the origin's own storage, so that
// a copy outlives the page and never leaves the machine. The newest
// kKeep are kept, and beside them every copy that is the only backup of a
// save written in place, until the player removes it.
const kKeep = 20;
const originals = {
  db: null,
  async open() {
    if (!this.db)
      this.db = await new Promise((resolve, reject) => {
        const asked = indexedDB.open('wendrake', 1);
        asked.onupgradeneeded = () =>
          asked.result.createObjectStore('originals', { keyPath: 'id', autoIncrement: true });
        asked.onsuccess = () => resolve(asked.result);
        asked.onerror = () => reject(asked.error);
      });
    return this.db;
  },
  async each(mode, work) {
    const db = await this.open();
    return new Promise((resolve, reject) => {
      const t = db.transaction('originals', mode);
      let result;
      Promise.resolve(work(t.objectStore('originals'))).then((r) => { result = r; });
      t.oncomplete = () => resolve(result);
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error || new Error('the browser\'s storage refused it'));
    });
  },
  all() {
    return this.each('readonly', (store) => new Promise((resolve) => {
      const asked = store.getAll();
      asked.onsuccess = () => resolve(asked.result.reverse());
    }));
  },
  // Keeps bytes as a copy of name, unless the newest copy of name holds
  // them already, marked as the only backup of the save where only is
  // set; then reads it back, so that a copy is known to be there.
  async keep(name, bytes, only = false) {
    const newest = (await this.all()).find((c) => c.name === name);
    await this.each('readwrite', (store) => {
      if (!newest || !sameBytes(new Uint8Array(newest.bytes), bytes))
        store.add({ name, bytes: bytes.slice(), size: bytes.length, at: Date.now(), only });
      else if (only && !newest.only)
        store.put({ ...newest, only });
    });
    const all = await this.all();
    await this.each('readwrite', (store) =>
      all.filter((c) => !c.only).slice(kKeep).forEach((c) => store.delete(c.id)));
    const kept = (await this.all()).find((c) => c.name === name);
    return kept && sameBytes(new Uint8Array(kept.bytes), bytes) && (kept.only || !only);
  },
  remove(id) {
    return this.each('readwrite', (store) => { store.delete(id); });
  },
};

async function showOriginals() {
  const list = $('originals');
  let all;
  try {
    all = await originals.all();
  } catch (e) {
    list.textContent = 'This browser keeps no copies for the page: its storage is not open to it.';
    return;
  }
  list.textContent = '';
  for (const copy of all) {
    const bytes = new Uint8Array(copy.bytes);
    const item = document.createElement('li');
    item.append(shownName(copy.name),
      `, opened ${new Date(copy.at).toLocaleString()}, ${copy.size} bytes`,
      copy.only ? ', the only copy of the save as it was before the page wrote over it: ' +
        'kept until you remove it ' : ' ');
    item.append(
      button('Download', `Download the copy of ${copy.name}`, () => download(copy.name, bytes)),
      button('Compare', `Compare the copy of ${copy.name}`, () => compare(copy.name, bytes)),
      button('Restore', `Restore the copy of ${copy.name}`, () => restoreCopy(copy.name, bytes)),
      button('Remove', `Remove the copy of ${copy.name}`, async () => {
        if (copy.only && !window.confirm(`This is the only copy of ${copy.name} as it was ` +
            'before the page wrote over it. Remove it?'))
          return;
        await originals.remove(copy.id);
        showOriginals();
      }));
    list.append(item);
  }
  if (!all.length)
    list.textContent = 'None yet: each save you open is kept here as it was.';
}

function button(text, label, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', action);
  return b;
}

// ---- Opening -----------------------------------------------------------

async function openBytes(name, bytes, handles = {}) {
  // Edits not yet saved go only where the player says so.
  if (dirty() && !window.confirm(`${state.name} has changes that are not ` +
      `saved. Open ${name} and drop them?`))
    return false;
  state.pending = { name, bytes, handles };
  $('not-a-save').hidden = true;
  if (bytes.length !== kRecordSize) {
    $('not-a-save-text').textContent =
      `${name} is no save: it holds ${bytes.length} bytes, and a save holds ` +
      `${kRecordSize}. Editing it makes it a save; ` + (handles.folder
        ? 'the file as it is now is kept beside it when you save.'
        : 'the page gives you that save as a download, and leaves the file as it is.');
    $('not-a-save').hidden = false;
    $('edit-anyway').focus();
    return false;
  }
  begin();
  return true;
}

function begin() {
  const { name, bytes, handles } = state.pending;
  const core = state.core;
  state.name = name;
  state.original = bytes;
  state.fileHandle = handles.file || null;
  state.folderHandle = handles.folder || null;
  state.keptAs = null;
  state.newer = null;
  $('keep-on-newer').hidden = true;
  state.base = loadWork(bytes);
  state.history = [state.base];
  state.at = 0;
  state.problems.clear();
  $('not-a-save').hidden = true;
  $('editor').hidden = false;
  $('save-name').textContent = '';
  $('save-name').append(shownName(name));
  $('save-status').textContent = '';
  buildForm(JSON.parse(core.run(['-o', kWork, '-json']).text));
  offerNamedValues();
  render();
  originals.keep(name, bytes).then(showOriginals, () => showOriginals());
}

// Makes bytes the save as opened, and the working record the file as the
// command line reads it: its first 598 bytes, as a record that a write
// would leave. Gives that record.
function loadWork(bytes) {
  const core = state.core;
  core.put(kOpened, bytes);
  const read = core.run(['-o', kOpened, '-json'], { raw: true });
  core.remove(kWork);
  core.put(kEdit, read.out);
  core.run(['-o', kWork, '-import', kEdit]);
  return core.get(kWork);
}

// The pending changes, carried onto the save as the game has written it
// since: each entry changed from the save as opened takes its new value
// on the newer record, and those are the pending changes against it.
function keepOnNewer() {
  const core = state.core;
  const changes = core.changes(kOpened, kWork);
  core.put(kOther, core.get(kWork));
  state.original = state.newer;
  state.newer = null;
  $('keep-on-newer').hidden = true;
  // The newer save is the game's: the next Save keeps it as the first
  // Save kept the save as opened, and the browser keeps a copy of it.
  state.keptAs = null;
  originals.keep(state.name, state.original).then(showOriginals, () => showOriginals());
  state.base = loadWork(state.original);
  for (const change of changes) {
    core.take(kOther, change.key, change.index);
    core.run(['-o', kWork, '-import', kEdit]);
  }
  const carried = core.get(kWork);
  core.put(kWork, state.base);
  state.history = [state.base];
  state.at = 0;
  record(carried);
  state.problems.clear();
  render();
  $('save-status').textContent = `Your changes are pending on ${core.visible(state.name)} ` +
    'as it is now on disk; Save writes them.';
}

async function openFile(file, handles) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return openBytes(file.name, bytes, handles);
}

async function pickFile() {
  if (window.showOpenFilePicker) {
    let handle;
    try {
      [handle] = await window.showOpenFilePicker({ multiple: false });
    } catch (e) {
      return; // the player closed the picker
    }
    await openFile(await handle.getFile(), { file: handle });
  } else {
    $('file-input').click();
  }
}

async function pickFolder() {
  try {
    state.folderOpen = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch (e) {
    return;
  }
  await listFolder();
}

async function bytesOf(handle) {
  return new Uint8Array(await (await handle.getFile()).arrayBuffer());
}

// The saves of the folder, sorted by name, with what a player tells them
// by, and each one's backups beside it.
async function listFolder() {
  const folder = state.folderOpen;
  const status = $('folder-status');
  const files = [];
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind === 'file')
      files.push({ name, handle });
    if (files.length % 250 === 0)
      status.textContent = `Reading the folder: ${files.length} files so far…`;
  }
  files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  // A save's backups begin with its name, and so follow it in the sorted
  // list: each save looks only at the names after it that begin so.
  const saves = [];
  for (let k = 0; k < files.length; ++k) {
    if (!/\.sav$/i.test(files[k].name))
      continue;
    const save = { file: files[k], backups: [], setAside: [] };
    for (let j = k + 1; j < files.length && files[j].name.startsWith(files[k].name); ++j) {
      const kind = state.core.backupOf(files[k].name, files[j].name);
      if (kind)
        (kind === 2 ? save.setAside : save.backups).push(files[j]);
    }
    saves.push(save);
  }
  const toRead = saves.flatMap((s) => [s.file, ...s.backups, ...s.setAside]);
  let read = 0;
  await inBatches(toRead, 32, async (file) => {
    file.bytes = await bytesOf(file.handle);
    if (++read % 100 === 0)
      status.textContent = `Reading the folder: ${read} of ${toRead.length} saves and backups…`;
  });
  // Shown whole, once every file is read.
  const list = document.createDocumentFragment();
  for (const { file: save, backups, setAside } of saves) {
    const bytes = save.bytes;
    const item = document.createElement('li');
    const open = document.createElement('button');
    open.type = 'button';
    open.append(shownName(save.name), ': ', describe(bytes));
    open.addEventListener('click', async () =>
      openFile(await save.handle.getFile(), { file: save.handle, folder }));
    item.append(open);
    if (backups.length || setAside.length) {
      const sub = document.createElement('ul');
      const line = (backup, what) => {
        const kept = backup.bytes;
        const entry = document.createElement('li');
        entry.append(`${what} `, shownName(backup.name), ': ', describe(kept), ' ',
          button('Compare', `Compare ${backup.name} with ${save.name}`,
            () => compare(backup.name, kept, save.name, bytes)),
          button('Restore', `Restore ${backup.name}`, async () => {
            if (await openFile(await save.handle.getFile(), { file: save.handle, folder }))
              restore(backup.name, kept);
          }));
        sub.append(entry);
      };
      backups.forEach((backup) => line(backup, 'backup'));
      // What the next Save settles first: the older backup a run cut short
      // had set aside.
      setAside.forEach((backup) => line(backup, 'older backup set aside by a run cut short'));
      item.append(sub);
    }
    list.append(item);
  }
  $('folder-saves').replaceChildren(list);
  status.textContent = `${saves.length} saves in the folder.`;
}

// Runs work on each item, at most width at a time.
async function inBatches(items, width, work) {
  let next = 0;
  const worker = async () => {
    while (next < items.length)
      await work(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, worker));
}

// What the folder list says of a file: a save's name, map and play time,
// or that it is no save, and its size.
function describe(bytes) {
  if (bytes.length !== kRecordSize)
    return `no save (${bytes.length} bytes)`;
  state.core.put(kOther, bytes);
  const view = state.core.view(kOther);
  const span = document.createElement('span');
  span.append(view.text ? isolated(view.name) : '(a name that is not plain text)',
    `, map ${view.map}`, view.mapName ? ' (' : '', view.mapName ? isolated(view.mapName) : '',
    view.mapName ? ')' : '', `, played ${view.time}`);
  return span;
}

// The -diff of two saves: the one given against the open save, or another.
function compare(name, bytes, otherName = null, other = null) {
  const core = state.core;
  core.put(kOther, bytes);
  if (other)
    core.put(kCompared, other);
  const now = other ? kCompared : kWork;
  const lines = core.changes(kOther, now).map((c) => c.line);
  const shown = $('compared');
  shown.hidden = false;
  $('compared-title').textContent =
    `${core.visible(name)} against ${core.visible(otherName ?? state.name)}` +
    (other ? '' : ' as it stands in the editor');
  $('compared-lines').textContent = lines.length ? lines.join('\n') : 'They hold the same record.';
}

// Restores a kept copy to the save it is a copy of: the open save, or
// that save opened first from the open folder.
async function restoreCopy(name, bytes) {
  if (state.original === null || name === state.name)
    return restore(name, bytes);
  const folder = state.folderOpen;
  const handle = folder && await folder.getFileHandle(name).catch(() => null);
  if (!handle) {
    $('save-status').textContent = `${state.core.visible(name)} is not open: open it ` +
      '(from the game\'s folder, or with "Choose a save…"), then Restore its copy.';
    return;
  }
  if (await openFile(await handle.getFile(), { file: handle, folder }))
    restore(name, bytes);
}

// Makes bytes the working record of the open save, as one change; Save
// then writes them through the same checks as any edit.
function restore(name, bytes) {
  if (state.original === null) {
    state.pending = { name, bytes, handles: {} };
    begin();
    return;
  }
  const core = state.core;
  core.put(kOther, bytes);
  core.put(kEdit, core.run(['-o', kOther, '-json'], { raw: true }).out);
  apply(['-import', kEdit]);
  render();
  $('save-status').textContent = `${core.visible(name)} is now the working record of ` +
    `${core.visible(state.name)}; Save writes it.`;
}

// ---- The form ----------------------------------------------------------

// The parts of the save a player picks from, and the part and box of each
// entry: the hero first, then what players change most.
const kSections = ['Hero', 'Statistics', 'Items', 'Equipment', 'Chests', 'Advanced'];
const kHeroStats = ['LEVEL', 'GOLD', 'EXP', 'EXP_TO_NEXT'];
const kMaps = 18; // the game's, as the report counts them: MAP = 1 to 18

function placeOf(key, index) {
  switch (key) {
    case 'saveName': case 'saveNameBytes': return ['Hero', 'Name'];
    case 'posX': case 'posY': return ['Hero', 'Position'];
    case 'curLevel': return ['Advanced', 'Map, as stored'];
    case 'playerStats':
      return kHeroStats.includes(index) ? ['Hero', 'Progress'] : ['Statistics', 'Statistics'];
    case 'playerItems': return ['Items', 'Items'];
    case 'equipedItems': return ['Equipment', 'Equipment'];
    case 'workingChests': return ['Chests', 'Chests'];
    default: return ['Advanced', wordOf(key)];
  }
}

// The player's word for an entry ("Gold"), from the core's table beside
// the record's.
function wordOf(key, index = '') {
  const words = state.words[key === 'saveNameBytes' ? 'saveName' : key];
  if (!words)
    return key;
  return index !== '' && words.entries ? words.entries[index] : words.word;
}

function fieldId(key, index) {
  return 'f-' + key + (index === '' ? '' : '-' + index);
}

// A field: the player's word, the record's member small beside it (and in
// its accessible description), what the table calls its value, and what
// it held before a pending change.
function textField(key, index, label, member) {
  const box = document.createElement('div');
  box.className = 'field';
  const input = document.createElement('input');
  input.type = 'text';
  input.inputMode = key === 'saveName' ? 'text' : 'numeric';
  input.id = fieldId(key, index);
  input.dataset.key = key;
  input.dataset.index = index;
  const tag = document.createElement('label');
  tag.htmlFor = input.id;
  tag.id = input.id + '-label';
  tag.textContent = label;
  const described = [];
  if (member) {
    const small = document.createElement('span');
    small.className = 'member';
    small.id = input.id + '-member';
    small.textContent = member;
    tag.append(' ', small);
    described.push(small.id);
  }
  const was = document.createElement('span');
  was.className = 'was';
  was.id = input.id + '-was';
  const problem = document.createElement('span');
  problem.className = 'problem';
  problem.id = input.id + '-problem';
  problem.setAttribute('role', 'alert');
  described.push(was.id, problem.id);
  input.setAttribute('aria-describedby', described.join(' '));
  // Applied as the player leaves the field (or presses Enter), once for
  // each value they typed.
  const leave = () => {
    if (input.value !== input.dataset.shown)
      edit(input, input.value);
  };
  input.addEventListener('change', leave);
  input.addEventListener('blur', leave);
  input.addEventListener('keydown', (e) => e.key === 'Enter' && leave());
  const supplied = document.createElement('span');
  supplied.className = 'supplied';
  supplied.id = input.id + '-name';
  // The name the table gives is part of the field's name for a screen
  // reader too: "Item 14 Ether".
  input.setAttribute('aria-labelledby', `${tag.id} ${supplied.id}`);
  box.append(tag, input, supplied, was, problem);
  return box;
}

// The box titled title in the part section, made where it is not yet.
function group(sets, section, title, member = '') {
  const id = `${section}/${title}`;
  if (!sets.has(id)) {
    const set = document.createElement('fieldset');
    const legend = document.createElement('legend');
    legend.textContent = title;
    if (member) {
      const small = document.createElement('span');
      small.className = 'member';
      small.textContent = member;
      legend.append(' ', small);
    }
    set.append(legend);
    sets.set(id, set);
    $('panel-' + sectionId(section)).querySelector('.sets').append(set);
  }
  return sets.get(id);
}

const sectionId = (section) => ({ Statistics: 'stats' })[section] ?? section.toLowerCase();

// The map as the game counts it, 1 to 18, to choose from, each with the
// name a loaded table gives it; it sets the stored map, counted from 0.
function mapChoice() {
  const box = document.createElement('div');
  box.className = 'field';
  const choice = document.createElement('select');
  choice.id = 'map-choice';
  const tag = document.createElement('label');
  tag.htmlFor = choice.id;
  tag.id = 'map-choice-label';
  tag.textContent = `${wordOf('curLevel')} `;
  const small = document.createElement('span');
  small.className = 'member';
  small.id = 'map-choice-member';
  small.textContent = 'curLevel + 1';
  tag.append(small);
  const was = document.createElement('span');
  was.className = 'was';
  was.id = 'map-choice-was';
  choice.setAttribute('aria-describedby', `${small.id} ${was.id}`);
  choice.addEventListener('change', () => {
    const problem = state.core.set('curLevel', '', choice.value);
    if (problem === null)
      apply(['-import', kEdit]);
    render();
  });
  box.append(tag, choice, was);
  return box;
}

function showMapChoice(doc, was) {
  const choice = $('map-choice');
  if (!choice)
    return;
  const stored = doc.curLevel;
  const t = state.names;
  choice.textContent = '';
  const add = (value, text) => {
    const option = document.createElement('option');
    option.value = String(value);
    option.textContent = text;
    choice.append(option);
  };
  if (stored < 0 || stored >= kMaps)
    add(stored, `none of the game's (stored as ${stored})`);
  for (let k = 0; k < kMaps; ++k)
    add(k, `${k + 1}` + (t && t.maps && t.maps[k] ? ` ${t.maps[k]}` : ''));
  choice.value = String(stored);
  $('map-choice-was').textContent = was === stored ? '' : `was ${was + 1}`;
}

// The form, once for each save opened: a field for each entry of the
// document, each in its part of the save; render() fills them.
function buildForm(doc) {
  for (const host of $('fields').querySelectorAll('.sets'))
    host.textContent = '';
  const sets = new Map();
  // The hero's boxes in the order a player looks for them.
  for (const title of ['Name', 'Progress', 'Map', 'Position'])
    group(sets, 'Hero', title);
  for (const [key, value] of Object.entries(doc)) {
    if (key === 'saveName' || key === 'saveNameBytes') {
      const set = group(sets, 'Hero', 'Name');
      const box = textField('saveName', '', wordOf('saveName'), 'saveName');
      const bytes = document.createElement('p');
      bytes.className = 'shown';
      bytes.id = 'name-bytes';
      box.append(bytes);
      set.append(box);
      group(sets, 'Hero', 'Map').append(mapChoice());
    } else if (key === 'workingChests') {
      const set = group(sets, 'Chests', 'Chests', key);
      const grid = document.createElement('div');
      grid.className = 'chests';
      value.forEach((opened, k) => {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.id = fieldId(key, k);
        box.setAttribute('aria-label', `Chest ${k}`);
        box.addEventListener('change', () => edit(box, box.checked ? '1' : '0'));
        box.dataset.key = key;
        box.dataset.index = k;
        const supplied = document.createElement('span');
        supplied.className = 'supplied';
        supplied.id = box.id + '-name';
        const was = document.createElement('span');
        was.className = 'was';
        was.id = box.id + '-was';
        box.setAttribute('aria-describedby', was.id);
        label.append(box, ` ${k} `, supplied, was);
        grid.append(label);
      });
      set.append(grid);
    } else if (Array.isArray(value)) {
      const set = group(sets, 'Items', 'Items', key);
      const grid = document.createElement('div');
      grid.className = 'grid';
      value.forEach((v, k) => grid.append(textField(key, String(k), `Item ${k}`)));
      set.append(grid);
    } else if (typeof value === 'object') {
      // The hero's statistics first, in the hero's order; the rest as
      // the record holds them.
      const names = Object.keys(value);
      const rank = (name) => (kHeroStats.includes(name) ? kHeroStats.indexOf(name) : 99);
      for (const name of names.sort((a, b) => rank(a) - rank(b))) {
        const [section, title] = placeOf(key, name);
        group(sets, section, title).append(textField(key, name, wordOf(key, name), name));
      }
    } else {
      const [section, title] = placeOf(key, '');
      const box = textField(key, '', section === 'Hero' ? wordOf(key) : title, key);
      const shown = document.createElement('p');
      shown.className = 'shown';
      if (key === 'curLevel') {
        shown.id = 'map-shown';
      } else if (key === 'isLoaded') {
        shown.textContent = 'Every write marks a save loaded, as the game does: ' +
          'a save is written with 1 here, whatever this field holds.';
      }
      box.append(shown);
      group(sets, section, title).append(box);
    }
  }
}

// ---- The parts of the save, as tabs ----------------------------------------

function buildSections() {
  const list = $('sections');
  for (const section of kSections) {
    const id = sectionId(section);
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.id = 'tab-' + id;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', 'panel-' + id);
    tab.dataset.section = section;
    const count = document.createElement('span');
    count.className = 'count';
    count.id = 'count-' + id;
    tab.append(section, count);
    tab.addEventListener('click', () => showSection(section));
    list.append(tab);
    $('panel-' + id).setAttribute('aria-labelledby', tab.id);
  }
  // The arrow keys move between the tabs, as in every tab list.
  list.addEventListener('keydown', (e) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
    if (!step)
      return;
    const at = kSections.indexOf(state.section);
    const next = kSections[(at + step + kSections.length) % kSections.length];
    showSection(next);
    $('tab-' + sectionId(next)).focus();
    e.preventDefault();
  });
  showSection(kSections[0]);
}

function showSection(section) {
  state.section = section;
  for (const name of kSections) {
    const tab = $('tab-' + sectionId(name));
    tab.setAttribute('aria-selected', String(name === section));
    tab.tabIndex = name === section ? 0 : -1;
  }
  findFields();
}

// Beside each changed field, what it held in the save as opened; on each
// tab, how many of its fields are changed.
function showWhatWas(doc, was) {
  const counts = new Map(kSections.map((s) => [s, 0]));
  for (const input of $('fields').querySelectorAll('input[data-key]')) {
    const { key, index } = input.dataset;
    const before = valueAt(was, key, index);
    const changed = before !== valueAt(doc, key, index);
    const shown = $(input.id + '-was');
    if (input.type === 'checkbox')
      shown.textContent = changed ? (before ? 'was opened' : 'was not opened') : '';
    else
      shown.textContent = changed ? `was ${before}` : '';
    input.closest('.field, label').classList.toggle('changed', changed);
    if (changed) {
      const section = input.closest('[role=tabpanel]').dataset.section;
      counts.set(section, counts.get(section) + 1);
    }
  }
  for (const [section, count] of counts)
    $('count-' + sectionId(section)).textContent = count ? ` (${count} changed)` : '';
}

function valueAt(doc, key, index) {
  if (key === 'saveName')
    return doc.saveName ?? '';
  const value = doc[key];
  return index === '' ? value : value[Array.isArray(value) ? Number(index) : index];
}

// Fills the form, the pending changes and the report from the working
// record as it stands.
function render() {
  const core = state.core;
  const doc = JSON.parse(core.run(['-o', kWork, '-json']).text);
  state.doc = doc;
  const was = JSON.parse(core.run(['-o', kOpened, '-json']).text);
  for (const input of $('fields').querySelectorAll('input[data-key]')) {
    const { key, index } = input.dataset;
    if (input.type === 'checkbox') {
      input.checked = valueAt(doc, key, index) !== 0;
      continue;
    }
    // Neither a refused value nor one the player is typing is overwritten.
    if (state.problems.has(input.id) || input === document.activeElement)
      continue;
    input.value = input.dataset.shown = String(valueAt(doc, key, index));
    input.removeAttribute('aria-invalid');
    $(input.id + '-problem').textContent = '';
  }
  const view = core.view(kWork);
  $('name-bytes').textContent = view.text ? '' : 'Not plain text: ' + view.name;
  $('map-shown').textContent = `shown in the game as MAP = ${view.map}`;
  showSuppliedNames(doc);
  showMapChoice(doc, was.curLevel);
  showWhatWas(doc, was);
  $('listing').textContent = core.run(['-o', kWork, '-list']).text;
  showChanges();
  $('undo').disabled = state.at <= 0;
  $('redo').disabled = state.at >= state.history.length - 1;
  $('revert-all').disabled = !dirty();
  $('save').disabled = state.problems.size > 0;
  $('save-why').textContent = state.problems.size === 0 ? ''
    : 'Save waits until each field holds a value: ' + [...state.problems.values()].join('; ');
}

// The name the loaded table gives the entry key/index, whose value is
// value, or ''.
function suppliedName(key, index, value) {
  const t = state.names;
  if (!t)
    return '';
  const part = { playerItems: [t.items, index], workingChests: [t.chests, index],
    curLevel: [t.maps, value], curEvent: [t.events, value],
    equipedItems: [t.equipment[index], value] }[key];
  return (part && part[0] && part[0][String(part[1])]) || '';
}

// Where the loaded table names the values a field takes (an event, what
// a slot holds), the field offers them in a list to choose from.
function offerNamedValues() {
  const t = state.names;
  for (const input of $('fields').querySelectorAll('input[data-key]')) {
    const { key, index } = input.dataset;
    const names = !t ? null : key === 'curEvent' ? t.events
      : key === 'equipedItems' ? t.equipment[index] : null;
    const id = input.id + '-values';
    $(id)?.remove();
    if (!names || !Object.keys(names).length) {
      input.removeAttribute('list');
      continue;
    }
    const list = document.createElement('datalist');
    list.id = id;
    for (const [value, name] of Object.entries(names)) {
      const option = document.createElement('option');
      option.value = value;
      option.label = name;
      option.textContent = name;
      list.append(option);
    }
    input.after(list);
    input.setAttribute('list', id);
  }
}

function showSuppliedNames(doc) {
  for (const input of $('fields').querySelectorAll('input[data-key]')) {
    const shown = $(input.id + '-name');
    if (!shown)
      continue;
    const { key, index } = input.dataset;
    shown.textContent = suppliedName(key, index, valueAt(doc, key, index));
    if (input.type === 'checkbox')
      input.setAttribute('aria-label', `Chest ${index}` +
        (shown.textContent ? ` ${shown.textContent}` : ''));
  }
  findFields();
}

// The names the loaded table gives to values (maps, events, what a slot
// holds) that hold wanted: each with the field that takes the value.
function valueNames(wanted) {
  const t = state.names;
  const found = [];
  if (!t || wanted === '')
    return found;
  const look = (names, key, index) => {
    for (const [value, name] of Object.entries(names || {}))
      if (name.toLowerCase().includes(wanted))
        found.push({ key, index, value, name });
  };
  look(t.maps, 'curLevel', '');
  look(t.events, 'curEvent', '');
  for (const [slot, names] of Object.entries(t.equipment))
    look(names, 'equipedItems', slot);
  return found;
}

// Shows only the fields whose member name, index or supplied name holds
// what the search box does, in any case.
function findFields() {
  const wanted = $('search').value.trim().toLowerCase();
  const named = valueNames(wanted);
  const takes = new Set(named.map((n) => fieldId(n.key, n.index)));
  const told = $('search-values');
  told.textContent = '';
  for (const n of named) {
    const item = document.createElement('li');
    const id = fieldId(n.key, n.index);
    item.textContent = `${n.name}: ${n.value} in ${$(id + '-label').firstChild.textContent} ` +
      `(${$(id + '-member').textContent})`;
    told.append(item);
  }
  // A search looks through every part of the save, and shows only fields.
  const searching = wanted !== '';
  $('fields').classList.toggle('searching', searching);
  const found = new Set();
  for (const set of $('fields').querySelectorAll('fieldset')) {
    let shown = false;
    const legend = set.querySelector('legend').textContent.toLowerCase();
    for (const input of set.querySelectorAll('input[data-key], select')) {
      const { key, index } = input.dataset;
      const box = input.closest('.field') || input.closest('label');
      const said = [legend, key, index, box.textContent,
        $(input.id + '-name')?.textContent ?? ''].join(' ').toLowerCase();
      box.hidden = searching && !said.includes(wanted) && !takes.has(input.id);
      shown = shown || !box.hidden;
    }
    set.hidden = !shown;
    if (shown)
      found.add(set.closest('[role=tabpanel]').dataset.section);
  }
  for (const panel of $('fields').querySelectorAll('[role=tabpanel]'))
    panel.hidden = searching ? !found.has(panel.dataset.section)
      : panel.dataset.section !== state.section;
  $('search-none').hidden = !searching || found.size > 0;
  filterItems();
}

// Shows only the items whose index or supplied name holds what the
// items' own filter does.
function filterItems() {
  const wanted = $('item-filter').value.trim().toLowerCase();
  if (wanted === '' || $('search').value.trim() !== '')
    return;
  for (const input of $('panel-items').querySelectorAll('input[data-key]')) {
    const name = $(input.id + '-name').textContent.toLowerCase();
    // A number is an item's index; any text, a part of its name.
    const hit = name.includes(wanted) || input.dataset.index === wanted;
    input.closest('.field').hidden = !hit;
  }
}

const kNamesKept = 'wendrake-names';

// Loads a name table, and keeps it in this browser until the player
// removes it; a table that cannot be taken leaves the one before.
function loadNames(label, bytes, keep = true) {
  const answer = state.core.names(label, bytes);
  if (answer.problem) {
    $('names-problem').textContent = `${state.core.visible(label)} was not loaded: ${answer.problem}`;
    return;
  }
  $('names-problem').textContent = '';
  state.names = bytes.length ? answer : null;
  try {
    if (!bytes.length)
      localStorage.removeItem(kNamesKept);
    else if (keep)
      localStorage.setItem(kNamesKept, JSON.stringify({ label, text: decoder.decode(bytes) }));
  } catch (e) {
    $('names-problem').textContent = 'This browser keeps nothing for the page: ' +
      'the names last until the page is closed.';
  }
  const t = state.names;
  // What a table says of itself is a line, however long the table made it.
  const cut = (text) => [...text].length > 40 ? [...text].slice(0, 40).join('') + '…' : text;
  $('names-status').textContent = t
    ? `Names from ${state.core.visible(label)}` + (t.language ? `, in ${cut(t.language)}` : '') +
      (t.game ? `, for ${cut(t.game)}` : '') + '.'
    : 'No name table is loaded: items, chests, maps and events show as numbers.';
  $('remove-names').hidden = !t;
  if (state.original !== null) {
    offerNamedValues();
    render();
  }
}

function restoreNames() {
  let kept = null;
  try {
    kept = JSON.parse(localStorage.getItem(kNamesKept));
  } catch (e) {
    return;
  }
  if (kept)
    loadNames(kept.label, encoder.encode(kept.text), false);
}

// Each entry that differs from the save as opened, as -diff prints it.
function showChanges() {
  const list = $('changes');
  list.textContent = '';
  for (const change of state.core.changes(kOpened, kWork)) {
    const item = document.createElement('li');
    item.append(change.line);
    if (change.key !== 'isLoaded') {
      const member = change.line.slice(0, change.line.indexOf(': '));
      item.append(button('Revert', `Revert ${member}`, () => {
        state.core.take(kOpened, change.key, change.index);
        apply(['-import', kEdit]);
        render();
      }));
    }
    list.append(item);
  }
  if (!list.children.length) {
    const item = document.createElement('li');
    item.textContent = 'None.';
    list.append(item);
  }
}

// ---- Editing -----------------------------------------------------------

// Applies a run's change to the working record; a run that fails changes
// nothing.
function apply(args) {
  const core = state.core;
  const before = core.get(kWork);
  const result = core.run(['-o', kWork, ...args]);
  // A failed run may have written its edits before it failed.
  record(result.status === 0 ? core.get(kWork) : before);
}

// A new state of the working record, after the one the page is at.
function record(bytes) {
  state.core.put(kWork, bytes);
  if (sameBytes(bytes, state.history[state.at]))
    return;
  state.history = state.history.slice(0, state.at + 1);
  state.history.push(bytes);
  state.at++;
}

// The text a player gave one field, read by the core as that entry's value
// alone: what it refuses is shown at the field, and changes nothing.
function edit(input, text) {
  const { key, index } = input.dataset;
  const problem = state.core.set(key, index, text);
  const shown = $(input.id + '-problem');
  if (input.type !== 'checkbox')
    input.dataset.shown = text;
  if (problem !== null) {
    state.problems.set(input.id, problem);
    input.setAttribute('aria-invalid', 'true');
    if (shown)
      shown.textContent = problem;
    render();
    return;
  }
  state.problems.delete(input.id);
  apply(['-import', kEdit]);
  render();
  // A value the record cannot keep as typed is explained, not snapped back
  // in silence.
  if (key === 'isLoaded' && String(valueAt(state.doc, key, index)) !== text.trim())
    shown.textContent = `isLoaded: every write marks a save loaded, as the ` +
      `game does, so it stays ${valueAt(state.doc, key, index)}.`;
}

function moveInHistory(step) {
  const at = state.at + step;
  if (at < 0 || at >= state.history.length)
    return;
  state.at = at;
  state.core.put(kWork, state.history[at]);
  state.problems.clear();
  render();
}

// ---- Saving ------------------------------------------------------------

function download(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

class Refusal extends Error {}

// The save is not as the page last saw it: now is what the disk holds,
// or null where the name is gone. Where there is a newer save, the page
// offers to carry the pending changes onto it.
function changedOnDisk(now) {
  state.newer = now;
  $('keep-on-newer').hidden = now === null;
  const name = state.core.visible(state.name);
  return new Refusal(now === null
    ? `Not saved: ${name} is no longer where you opened it; nothing was written over it.`
    : `Not saved: ${name} changed on disk since you opened it (the game may have saved), and ` +
      'nothing was written over it. "Keep my changes on the newer save" puts your pending ' +
      'changes on the save as it is now.');
}

// The core's plan for writing the working record as the save, over a
// picture of its folder: the names the folder holds, as empty files but
// for the save and the names that begin with its name (its backups, and
// what a run set aside), which hold their bytes. The plan's steps are the
// run's journal, in its order: each name it wrote, with its bytes, or
// removed, with the call of the run that did. Where failures are given
// (each a call and how the disk failed it), the run is made again with
// those calls failing, and its steps are what the core itself does then,
// its recovery included.
function plan(picture, backingUp, failures = []) {
  const core = state.core;
  core.empty(kDisk);
  for (const [name, was] of picture) {
    if (was.folder)
      core.folder(kDisk + name);
    else
      core.put(kDisk + name, was.bytes || new Uint8Array(0));
  }
  core.put(kEdit, core.run(['-o', kWork, '-json'], { raw: true }).out);
  const failed = failures[failures.length - 1];
  const run = core.run([...(backingUp ? ['-backup'] : []), '-o', state.name, '-import', kEdit],
    { folder: kDisk, method: $('backup-kind').value, plan: true,
      failAt: failed ? failed.call : 0, failWith: failed ? failed.error : '' });
  const steps = (run.steps || []).map((s) => (s.write !== undefined
    ? { name: s.write, bytes: core.stepBytes(s.file), call: s.call }
    : { name: s.remove, remove: true, call: s.call }));
  core.empty(kDisk);
  return { steps, run };
}

async function fileIn(folder, name) {
  try {
    return await bytesOf(await folder.getFileHandle(name));
  } catch (e) {
    if (e.name === 'NotFoundError')
      return null;
    throw e;
  }
}

// A step that the disk failed: the step, and the name of the browser's
// error, or "changed" where what it touches was not as the plan found it.
class StepFailure extends Error {
  constructor(step, error, message) {
    super(message);
    this.step = step;
    this.error = error;
  }
}

// Carries out the plan's steps on the folder, each only where what it
// touches is still as in the picture, and each write read back as written
// before the next step; the picture follows. A write that fails is
// aborted, and leaves no file where there was none. Each step carried out
// is put in done, in order; one that fails is thrown as a StepFailure.
async function carryOut(folder, picture, steps, done = []) {
  for (const step of steps) {
    const was = picture.get(step.name);
    if (was && was.unread)
      throw new Refusal(`${step.name}: the page did not read it, and writes over nothing it did not read`);
    const now = await fileIn(folder, step.name);
    if (was ? !now || !sameBytes(now, was.bytes) : now !== null)
      throw new StepFailure(step, 'changed', step.name === state.name
        ? changedOnDisk(now).message.replace(/^Not saved: /, '').replace(/\.$/, '')
        : `${step.name} changed on disk since the page read the folder`);
    try {
      if (step.remove) {
        await folder.removeEntry(step.name);
      } else {
        const handle = await folder.getFileHandle(step.name, { create: true });
        // A writable writes to a file of its own, moved into place on
        // close: the file is whole, or as it was.
        const out = await handle.createWritable();
        try {
          await out.write(step.bytes);
          await out.close();
        } catch (e) {
          await out.abort().catch(() => {});
          throw e;
        }
        const back = await fileIn(folder, step.name);
        if (!back || !sameBytes(back, step.bytes))
          throw new StepFailure(step, 'changed', `${step.name} does not read back as it was written`);
      }
    } catch (e) {
      if (!step.remove && !was)
        await folder.removeEntry(step.name).catch(() => {});
      if (e instanceof StepFailure)
        throw e;
      throw new StepFailure(step, e.name, `${step.name}: ${e.message}`);
    }
    if (step.remove)
      picture.delete(step.name);
    else
      picture.set(step.name, { bytes: step.bytes });
    done.push(step);
  }
  return done;
}

// What a folder holds, a name and what it is a line: for a player who must
// see what a failed recovery left.
async function folderNow(folder) {
  const names = [];
  for await (const [name, handle] of folder.entries())
    if (handle.kind === 'file' && name.startsWith(state.name)) {
      const bytes = await bytesOf(handle);
      const view = bytes.length === kRecordSize ? state.core : null;
      names.push(`${name} (${bytes.length} bytes${view && sameBytes(bytes, state.original)
        ? ', the save as you opened it' : ''})`);
    }
  return names.sort().join(', ');
}

// Carries out the core's plan for the save on the folder: its steps in
// order, and where the disk fails one, what the core itself does when that
// call fails, from where the disk then is: the recovery the command line
// makes. Gives the run that came to pass, and the failures it met.
async function carryOutPlan(folder, picture, backingUp) {
  const start = new Map(picture);
  const failures = [];
  let { steps, run } = plan(start, backingUp);
  if (run.status !== 0)
    throw new Refusal('Not saved: ' + problemText(run));
  for (;;) {
    try {
      await carryOut(folder, picture, steps);
      return { run, failures };
    } catch (e) {
      if (!(e instanceof StepFailure))
        throw e;
      failures.push({ call: e.step.call, error: e.error, said: e.message });
      if (failures.length > 1)
        throw new Refusal(`Not saved: ${problemText(run) || failures[0].said}. The page could not ` +
          `then take back what it had written (${e.message}); the folder holds ` +
          `${await folderNow(folder)}.`);
      ({ steps, run } = plan(start, backingUp, failures));
      steps = steps.filter((s) => s.call > e.step.call);
    }
  }
}

// What a Save wrote, in the player's words.
function written(steps) {
  const removed = new Set(steps.filter((s) => s.remove).map((s) => s.name));
  const kept = [...new Set(steps.filter((s) => !s.remove && s.name !== state.name &&
    !removed.has(s.name)).map((s) => s.name))];
  let where = 'no backup was needed';
  if (kept.length)
    where = `the save as it was is kept beside it as ${kept.join(', ')}`;
  else if (state.keptAs !== null)
    where = `the save as you opened it was kept at the first save, as ${state.keptAs}`;
  return { kept, where };
}

// The run's own warnings, as the command line says them, once: put back,
// kept as, longer than a save.
function warnings(run) {
  const said = run.problems.map((p) => p.text);
  return said.length ? ` ${said.join(' ')}` : '';
}

// Saved in the folder the player opened: the core's plan, carried out.
async function saveInFolder() {
  const folder = state.folderHandle;
  const picture = new Map();
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind === 'directory')
      picture.set(name, { folder: true });
    else if (name.startsWith(state.name))
      picture.set(name, { bytes: await bytesOf(handle) });
    else
      picture.set(name, { unread: true });
  }
  const now = picture.get(state.name);
  if (!now || !now.bytes || !sameBytes(now.bytes, state.original))
    throw changedOnDisk(now && now.bytes ? now.bytes : null);
  const backingUp = state.keptAs === null;
  const start = new Map(picture);
  const { run, failures } = await carryOutPlan(folder, picture, backingUp);
  // After a failed step the core's run from there is what came to pass:
  // done after all, done but with something left, or taken back.
  const bytes = picture.get(state.name).bytes;
  if (run.status !== 0 && !sameBytes(bytes, state.original))
    return { said: `${problemText(run)}.`, wrote: bytes };
  if (run.status !== 0 || failures.some((f) => f.error === 'changed')) {
    const why = failures.length && failures[0].error === 'changed' ? failures[0].said : problemText(run);
    const asItWas = picture.size === start.size && [...start].every(([name, was]) => {
      const now = picture.get(name);
      return now === was || (now && was.bytes && now.bytes && sameBytes(now.bytes, was.bytes));
    });
    throw new Refusal(`Not saved: ${why}.${asItWas ? ' The folder is as it was.' : ''}`);
  }
  const { kept, where } = written((run.steps || []).map((s) =>
    ({ name: s.write ?? s.remove, remove: s.remove !== undefined })));
  if (state.keptAs === null && kept.length)
    state.keptAs = kept[0];
  // A file that was no save is no "save as it was": the core's own words
  // say where the old file is kept.
  const wasSave = state.original.length === kRecordSize;
  return { said: `Saved ${state.name} in place (${bytes.length} bytes)` +
    `${wasSave ? `; ${where}` : ''}.${warnings(run)}`, wrote: bytes };
}

// Saved through the handle of the one file the player chose: only once a
// copy of the save as it was is confirmed in the browser's storage, and
// only where the core's plan writes nothing beside it.
async function saveThroughHandle() {
  const handle = state.fileHandle;
  const now = await bytesOf(handle);
  if (!sameBytes(now, state.original))
    throw changedOnDisk(now);
  const { steps, run } = plan(new Map([[state.name, { bytes: now }]]), false);
  if (run.status !== 0)
    throw new Refusal('Not saved: ' + problemText(run));
  if (steps.some((s) => s.name !== state.name))
    return saveAsDownload(`${state.name} is no save, so it is not written over: ` +
      `the command line would keep it beside the new save as ${steps[0].name}, which the ` +
      'page can write only in a folder you open ("Open the game\'s save folder…"). ');
  let confirmed = state.keptAs !== null;
  if (!confirmed) {
    try {
      confirmed = await originals.keep(state.name, state.original, true);
    } catch (e) {
      confirmed = false;
    }
  }
  if (!confirmed)
    return saveAsDownload('No copy of the save as it was could be kept in this ' +
      'browser, so it was not written in place. ');
  state.keptAs = 'a copy in this browser (Kept in this browser, below)';
  try {
    await carryOut({
      getFileHandle: async () => handle,
      removeEntry: async () => {},
    }, new Map([[state.name, { bytes: now }]]), steps);
  } catch (e) {
    // Its one step is the save's write, whole or not at all.
    throw new Refusal(`Not saved: ${e.message}. The save is as it was.`);
  }
  showOriginals();
  return { said: `Saved ${state.name} in place (${steps[0].bytes.length} bytes); the ` +
    `save as you opened it is kept as ${state.keptAs}.`, wrote: steps[0].bytes };
}

// Saved as a download: what the command line would write over the save.
// The disk is as it was, so the save as opened is still what is there.
function saveAsDownload(why = '') {
  const { steps, run } = plan(new Map([[state.name, { bytes: state.original }]]), false);
  if (run.status !== 0)
    throw new Refusal('Not saved: ' + problemText(run));
  const save = steps.filter((s) => s.name === state.name && !s.remove).pop();
  download(state.name, save.bytes);
  return { said: `${why}Saved ${state.name} ` +
    `(${save.bytes.length} bytes) as a download: your browser was asked to name ` +
    `it ${state.name} in its downloads folder, and may have named it otherwise ` +
    `(${state.name.replace(/(\.[^.]*)?$/, ' (1)$1')} where one is there already). ` +
    'Move it into the game\'s save folder, over the old one, to play it; keep ' +
    'the old one first if you may want it back.', wrote: null };
}

async function save() {
  const status = $('save-status');
  let done;
  try {
    if (state.folderHandle)
      done = await saveInFolder();
    else if (state.fileHandle && state.fileHandle.createWritable)
      done = await saveThroughHandle();
    else
      done = saveAsDownload();
  } catch (e) {
    status.textContent = e instanceof Refusal ? e.message : `Not saved: ${e.message}`;
    return;
  }
  status.textContent = done.said;
  if (!done.wrote)
    return;
  // What is saved is the new starting point: what a later Save finds on
  // disk must be what this one wrote. The history goes on: an Undo now is
  // a change against the save as written.
  state.original = done.wrote;
  state.base = done.wrote;
  state.core.put(kOpened, done.wrote);
  render();
  if (state.folderOpen)
    listFolder();
}

// ---- The rest ----------------------------------------------------------

// Splits a command line as a shell would split plain words and quotes.
function words(line) {
  const found = [];
  const pattern = /"([^"]*)"|'([^']*)'|(\S+)/g;
  let m;
  while ((m = pattern.exec(line)))
    found.push(m[1] ?? m[2] ?? m[3]);
  return found;
}

// A command line as the README shows them, on the open save, with each
// entry read as the command line reads it (so -open is -o): a leading
// Wendrake and an -o of the open save are the open save; a file that -diff
// or -import names is read from the save's folder; what names a file the
// page cannot reach is answered with what the page does instead.
async function commandOn(args) {
  if (args.length && /^(.*[/\\])?Wendrake(\.exe)?$/i.test(args[0]))
    args = args.slice(1);
  const kept = [];
  const files = [];
  const notes = [];
  for (let k = 0; k < args.length; ++k) {
    const option = state.core.option(args[k]);
    const value = option && option.taken === 1 && k + 1 < args.length ? args[k + 1] : null;
    const typed = `${args[k]} ${value}`;
    if (option && option.name === 'o' && value !== null) {
      if (value !== state.name)
        return { refused: `${typed}: the page edits the save it has open ` +
          `(${state.name}); open another with "Choose a save…"` };
      ++k;
      continue;
    }
    if (option && option.name === 'names' && value !== null)
      return { refused: `${typed}: the page loads a name table ` +
        'with "Load names…", and a line typed here uses it' };
    if (option && option.name === 'import' && value === '-')
      return { refused: `${typed}: the page has no standard input; it reads a document ` +
        'from your disk with "Import a JSON document…"' };
    if (option && option.name === 'import' && value !== null && !state.folderHandle)
      return { refused: `${typed}: the page reads a document from your disk with ` +
        '"Import a JSON document…"' };
    if (option && (option.name === 'import' || option.name === 'diff') && value !== null) {
      const file = await besideSave(value);
      if (typeof file === 'string')
        return { refused: `${typed}: ${file}` };
      if (file.name !== state.name)
        files.push(file);
    }
    if (option && option.name === 'backup') {
      notes.push(`${args[k]}: nothing is written until you Save, and every Save keeps the ` +
        'save as it was, as -backup does');
      continue;
    }
    if (option && option.taken === 1 && value !== null) {
      kept.push(args[k], value);
      ++k;
      continue;
    }
    kept.push(args[k]);
  }
  return { args: kept, files, notes };
}

// The file name names beside the open save, for -diff and -import: its
// name and bytes, or why the page cannot read it.
async function besideSave(name) {
  if (name === state.name)
    return { name };
  const route = state.folderHandle ? '' : ' open the game\'s save folder with "Open the ' +
    'game\'s save folder…", and the page reads the files beside the save';
  if (/[/\\]/.test(name) || name === '.' || name === '..')
    return 'the page reads only the files in the save\'s own folder, by their names' +
      (route ? ';' + route : '');
  if (route)
    return `the page reads no file but the save it has open;${route}`;
  const bytes = await fileIn(state.folderHandle, name);
  if (bytes === null)
    return `there is no ${state.core.visible(name)} in the save's folder`;
  return { name, bytes };
}

// Runs args on the save under its own name, in a folder of its own, so
// that what the run prints names the save; what it wrote becomes the
// working record.
function runOnSave(args, files = []) {
  const core = state.core;
  core.empty(kCommand);
  core.put(kCommand + state.name, core.get(kWork));
  for (const file of files)
    core.put(kCommand + file.name, file.bytes);
  const result = core.run(['-o', state.name, ...args], { folder: kCommand });
  const after = core.get(kCommand + state.name);
  core.empty(kCommand);
  if (result.status === 0 && after && after.length === kRecordSize)
    record(after);
  return result;
}

async function runCommand(line) {
  const output = $('command-output');
  output.setAttribute('aria-busy', 'true');
  try {
    const { args, files, notes, refused } = await commandOn(words(line));
    if (refused) {
      output.textContent = refused;
      return;
    }
    const result = runOnSave(args, files);
    output.textContent = [result.text.replace(/\n$/, ''), ...[...notes, ...result.notes].map((n) => 'note: ' + n),
      ...result.problems.map((p) => p.text)].filter((t) => t).join('\n');
    state.problems.clear();
    render();
  } catch (e) {
    output.textContent = `Not run: ${e.message}`;
  } finally {
    output.setAttribute('aria-busy', 'false');
  }
}

function importDocument(file) {
  file.arrayBuffer().then((buffer) => {
    // The document goes by its own name, so that the core's message names
    // it, with its line and column.
    const name = file.name === state.name ? file.name + '.json' : file.name;
    const result = runOnSave(['-import', name], [{ name, bytes: new Uint8Array(buffer) }]);
    $('json-status').textContent = result.status === 0 ? `Applied ${file.name}.` :
      `${file.name} was not applied: ${problemText(result)}`;
    render();
  });
}

function setEveryItem() {
  const typed = state.core.whole('Quantity', $('all-items-value').value,
    -2147483648, 2147483647);
  $('all-items-problem').textContent = typed.problem ?? '';
  if (typed.problem === undefined)
    apply(['-allitems', String(typed.value)]);
  render();
}

// The browser's own undo in a field would show a value the record does
// not hold: the page's history undoes instead, after what is typed there
// is put back as the record holds it.
function undoInField(e, redo) {
  const input = e.target;
  e.preventDefault();
  if (input.type === 'text' && input.value !== input.dataset.shown) {
    input.value = input.dataset.shown;
    return;
  }
  moveInHistory(redo ? 1 : -1);
  // render() leaves the field the player is in as it is.
  if (input.type === 'text') {
    const { key, index } = input.dataset;
    input.value = input.dataset.shown = String(valueAt(state.doc, key, index));
  }
}

function wire() {
  $('pick-file').addEventListener('click', pickFile);
  $('file-input').addEventListener('change', (e) => {
    if (e.target.files[0])
      openFile(e.target.files[0], {});
    e.target.value = '';
  });
  if (window.showDirectoryPicker) {
    $('pick-folder').hidden = false;
    $('pick-folder').addEventListener('click', pickFolder);
  }
  $('edit-anyway').addEventListener('click', begin);
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0])
      openFile(e.dataTransfer.files[0], {});
  });
  // A button that asks for a file, and what is done with its bytes.
  const picks = (buttonId, inputId, take) => {
    $(buttonId).addEventListener('click', () => $(inputId).click());
    $(inputId).addEventListener('change', async (e) => {
      const file = e.target.files[0];
      e.target.value = '';
      if (file)
        take(file.name, new Uint8Array(await file.arrayBuffer()));
    });
  };
  picks('load-names', 'names-input', loadNames);
  picks('compare-other', 'other-input', compare);
  $('remove-names').addEventListener('click', () => loadNames('', new Uint8Array()));
  $('search').addEventListener('input', findFields);
  $('undo').addEventListener('click', () => moveInHistory(-1));
  $('redo').addEventListener('click', () => moveInHistory(1));
  // One step, which Undo takes back.
  $('revert-all').addEventListener('click', () => {
    record(state.base);
    state.problems.clear();
    render();
  });
  $('save').addEventListener('click', save);
  $('keep-on-newer').addEventListener('click', keepOnNewer);
  $('all-items').addEventListener('click', setEveryItem);
  $('open-chests').addEventListener('click', () => {
    apply(['-allchests', '1']);
    render();
  });
  $('close-chests').addEventListener('click', () => {
    apply(['-allchests', '0']);
    render();
  });
  $('command-form').addEventListener('submit', (e) => {
    e.preventDefault();
    runCommand($('command').value);
  });
  $('export-json').addEventListener('click', () => {
    const json = state.core.run(['-o', kWork, '-json'], { raw: true });
    const name = state.name.replace(/\.sav$/i, '') + '.json';
    download(name, json.out, 'application/json');
    $('json-status').textContent = `Your browser was asked to save ${name} ` +
      `(${json.out.length} bytes) in its downloads folder; it may have named it otherwise.`;
  });
  $('import-json').addEventListener('click', () => $('json-input').click());
  $('json-input').addEventListener('change', (e) => {
    if (e.target.files[0])
      importDocument(e.target.files[0]);
    e.target.value = '';
  });
  $('item-filter').addEventListener('input', () => findFields());
  $('fields').addEventListener('keydown', (e) => {
    if (!e.target.dataset.key)
      return;
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && (key === 'z' || key === 'y'))
      undoInField(e, key === 'y' || e.shiftKey);
  });
  $('fields').addEventListener('beforeinput', (e) => {
    if (!e.target.dataset.key)
      return;
    if (e.inputType === 'historyUndo' || e.inputType === 'historyRedo')
      undoInField(e, e.inputType === 'historyRedo');
  });
  window.addEventListener('beforeunload', (e) => {
    if (dirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
}

// The core's WebAssembly, from the text the page holds.
async function coreWasm() {
  const text = atob($('core-wasm').textContent);
  const bytes = new Uint8Array(text.length);
  for (let k = 0; k < text.length; ++k)
    bytes[k] = text.charCodeAt(k);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

coreWasm().then((wasmBinary) => WendrakeCore({ wasmBinary })).then((module) => {
  state.core = new Core(module);
  window.wendrake = state.core; // for the page's own tests
  state.words = state.core.words();
  buildSections();
  // A field brought into view, by the keyboard or by a click, is never
  // left under the bar that stays at the top.
  new ResizeObserver(() => {
    document.documentElement.style.scrollPaddingTop = `${$('bar').offsetHeight + 8}px`;
  }).observe($('bar'));
  wire();
  restoreNames();
  showOriginals();
  document.body.dataset.ready = String(performance.now());
});
