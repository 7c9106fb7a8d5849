// The page: a front end over the same core as the command line. Every
// edit, check, message and byte comes from the core's walk, run over a
// system held in memory; the page only shows what the core says, and moves
// files between it and the player's disk.
'use strict';

const kRecordSize = 598;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// ---- The core ------------------------------------------------------------

// Files the page keeps in the core's memory: the save as it was opened,
// the working record, and the documents it applies to it.
const kOpened = 'page/opened.sav';
const kWork = 'page/work.sav';
const kEdit = 'page/edit.json';
// The player's save, as it is written, lives in a folder of its own, so
// that no name of the player's meets one of the page's.
const kSaves = 'saves/';

class Core {
  constructor(module) {
    this.m = module;
  }
  // A C string in the core's memory, freed by the caller.
  text(value) {
    const bytes = encoder.encode(value);
    const at = this.m._malloc(bytes.length + 1);
    this.m.HEAPU8.set(bytes, at);
    this.m.HEAPU8[at + bytes.length] = 0;
    return at;
  }
  bytesAt(at, size) {
    return this.m.HEAPU8.slice(at, at + size);
  }
  put(name, bytes) {
    const n = this.text(name);
    const b = this.m._malloc(Math.max(bytes.length, 1));
    this.m.HEAPU8.set(bytes, b);
    this.m._wd_put(n, b, bytes.length);
    this.m._free(b);
    this.m._free(n);
  }
  get(name) {
    const n = this.text(name);
    const found = this.m._wd_get(n);
    this.m._free(n);
    return found ? this.bytesAt(this.m._wd_file(), this.m._wd_file_size()) : null;
  }
  remove(name) {
    const n = this.text(name);
    this.m._wd_remove(n);
    this.m._free(n);
  }
  // A run of the walk, as `Wendrake ARGS...` on the command line. Text
  // from a save is escaped as on a terminal, unless raw is asked for.
  run(args, { raw = false } = {}) {
    const all = ['Wendrake', ...args].map((a) => encoder.encode(a));
    const size = all.reduce((n, a) => n + a.length + 1, 0);
    const at = this.m._malloc(size);
    let p = at;
    for (const a of all) {
      this.m.HEAPU8.set(a, p);
      p += a.length;
      this.m.HEAPU8[p++] = 0;
    }
    const status = this.m._wd_run(at, all.length, raw ? 0 : 1);
    this.m._free(at);
    const out = this.bytesAt(this.m._wd_out(), this.m._wd_out_size());
    const err = this.bytesAt(this.m._wd_err(), this.m._wd_err_size());
    return { status, out, err, text: decoder.decode(out), errors: decoder.decode(err) };
  }
}

// ---- What the page holds -----------------------------------------------

const state = {
  core: null,
  name: '',          // the save's file name
  original: null,    // its bytes as opened
  fileHandle: null,  // where the browser lets the page write it back
  folderHandle: null,
  // The name of the backup the first Save of this save kept: the save as
  // it was opened, which no later Save replaces.
  keptAs: null,
  history: [],       // the working record after each change
  at: -1,            // where in history the page is
  doc: null,         // the working record as the JSON document
  problems: new Map(), // a field's path, and why its value was refused
};

const $ = (id) => document.getElementById(id);

function dirty() {
  return state.original !== null && state.history.length > 0 &&
         !sameBytes(state.history[state.at], state.history[0]);
}

function sameBytes(a, b) {
  return a.length === b.length && a.every((x, k) => x === b[k]);
}

// Lines of diagnostics without the program's name, and without the place
// in a document the page wrote itself.
function told(errors) {
  return errors.split('\n').filter((l) => l).map((l) =>
    l.replace(/^Wendrake: /, '').replace(/^page\/edit\.json:\d+:\d+: /, '')
      .replace(/^page\/work\.sav: /, ''));
}

// Diagnostics alone, without the walk's notes, which tell and refuse
// nothing.
function problemsIn(errors) {
  return told(errors.split('\n').filter((l) => !l.startsWith('Wendrake: note: ')).join('\n'));
}

// ---- Opening -----------------------------------------------------------

async function openBytes(name, bytes, handles = {}) {
  // Edits not yet saved go only where the player says so.
  if (dirty() && !window.confirm(`${state.name} has changes that are not ` +
      `saved. Open ${name} and drop them?`))
    return;
  state.name = name;
  state.pending = { name, bytes, handles };
  $('not-a-save').hidden = true;
  if (bytes.length !== kRecordSize) {
    $('not-a-save-text').textContent =
      `${name} is no save: it holds ${bytes.length} bytes, and a save holds ` +
      `${kRecordSize}. Editing it makes it a save; the file as it is now is ` +
      'kept beside it when you save.';
    $('not-a-save').hidden = false;
    $('edit-anyway').focus();
    return;
  }
  begin();
}

function begin() {
  const { name, bytes, handles } = state.pending;
  const core = state.core;
  state.name = name;
  state.original = bytes;
  state.fileHandle = handles.file || null;
  state.folderHandle = handles.folder || null;
  state.keptAs = null;
  core.put(kOpened, bytes);
  // The working record is the file as the command line reads it: its
  // first 598 bytes, as a record that a write would leave.
  const read = core.run(['-o', kOpened, '-json'], { raw: true });
  core.remove(kWork);
  core.put(kEdit, read.out);
  core.run(['-o', kWork, '-import', kEdit]);
  state.history = [core.get(kWork)];
  state.at = 0;
  state.problems.clear();
  $('not-a-save').hidden = true;
  $('editor').hidden = false;
  $('save-name').textContent = name;
  $('save-status').textContent = '';
  render(true);
}

async function openFile(file, handles) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  await openBytes(file.name, bytes, handles);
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

// The saves of a folder, with what a player tells them by.
async function pickFolder() {
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch (e) {
    return;
  }
  const list = $('folder-saves');
  list.textContent = '';
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind !== 'file' || !/\.sav$/i.test(name))
      continue;
    const file = await handle.getFile();
    const bytes = new Uint8Array(await file.arrayBuffer());
    state.core.put(kOpened, bytes);
    const doc = JSON.parse(state.core.run(['-o', kOpened, '-json']).text);
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    const shownName = doc.saveName !== undefined ? doc.saveName : '(not plain text)';
    button.textContent = `${name}: ${shownName}, level ${doc.playerStats.LEVEL}, ` +
      `played ${doc.timePlayed}` + (bytes.length !== kRecordSize ? ` (${bytes.length} bytes)` : '');
    button.addEventListener('click', () => openFile(file, { file: handle, folder }));
    item.append(button);
    list.append(item);
  }
}

// ---- Showing the record ------------------------------------------------

const kGroups = {
  saveName: 'Name', saveNameBytes: 'Name', posX: 'Position', posY: 'Position',
  curLevel: 'Map', playerStats: 'Statistics', curEvent: 'Event',
  playerItems: 'Items', equipedItems: 'Equipment', workingChests: 'Chests',
  timePlayed: 'Play time', isLoaded: 'Loaded',
};

function fieldId(path) {
  return 'f-' + path.join('-');
}

function numberField(path, label, value) {
  const box = document.createElement('div');
  box.className = 'field';
  const input = document.createElement('input');
  input.type = 'text';
  input.inputMode = 'numeric';
  input.id = fieldId(path);
  input.value = String(value);
  input.dataset.path = JSON.stringify(path);
  const tag = document.createElement('label');
  tag.htmlFor = input.id;
  tag.textContent = label;
  const problem = document.createElement('span');
  problem.className = 'problem';
  problem.id = input.id + '-problem';
  problem.setAttribute('role', 'alert');
  input.setAttribute('aria-describedby', problem.id);
  // Applied as the player leaves the field (or presses Enter), once for
  // each value they typed.
  const leave = () => {
    if (input.value !== input.dataset.shown)
      edit(path, input.value);
  };
  input.addEventListener('change', leave);
  input.addEventListener('blur', leave);
  input.addEventListener('keydown', (e) => e.key === 'Enter' && leave());
  box.append(tag, input, problem);
  return box;
}

function render(rebuild) {
  const core = state.core;
  const doc = JSON.parse(core.run(['-o', kWork, '-json']).text);
  state.doc = doc;
  const form = $('fields');
  if (rebuild) {
    form.textContent = '';
    const sets = new Map();
    for (const key of Object.keys(doc)) {
      const group = kGroups[key] || key;
      if (!sets.has(group)) {
        const set = document.createElement('fieldset');
        const legend = document.createElement('legend');
        legend.textContent = group;
        set.append(legend);
        sets.set(group, set);
        form.append(set);
      }
      const set = sets.get(group);
      const value = doc[key];
      if (key === 'saveName' || key === 'saveNameBytes') {
        const box = numberField(['saveName'], 'saveName', key === 'saveName' ? value : '');
        box.querySelector('input').inputMode = 'text';
        if (key === 'saveNameBytes') {
          const bytes = document.createElement('p');
          bytes.className = 'shown';
          bytes.id = 'name-bytes';
          box.append(bytes);
        }
        set.append(box);
      } else if (key === 'workingChests') {
        const grid = document.createElement('div');
        grid.className = 'chests';
        value.forEach((opened, k) => {
          const label = document.createElement('label');
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.id = fieldId([key, k]);
          box.setAttribute('aria-label', `chest ${k}`);
          box.addEventListener('change', () => edit([key, k], box.checked ? '1' : '0'));
          label.append(box, ` ${k}`);
          grid.append(label);
        });
        set.append(grid);
      } else if (Array.isArray(value)) {
        const grid = document.createElement('div');
        grid.className = 'grid';
        value.forEach((v, k) => grid.append(numberField([key, k], `item ${k}`, v)));
        set.append(grid);
      } else if (typeof value === 'object') {
        for (const [name, v] of Object.entries(value))
          set.append(numberField([key, name], name, v));
      } else {
        const box = numberField([key], key, value);
        if (key === 'curLevel') {
          const shown = document.createElement('span');
          shown.className = 'shown';
          shown.id = 'map-shown';
          box.append(shown);
        }
        set.append(box);
      }
    }
  }
  // The values, as the record holds them now.
  for (const input of form.querySelectorAll('input')) {
    const id = input.id.slice(2);
    if (input.type === 'checkbox') {
      const k = Number(id.split('-').pop());
      input.checked = doc.workingChests[k] !== 0;
      continue;
    }
    const path = JSON.parse(input.dataset.path);
    // Neither a refused value nor one the player is typing is overwritten.
    if (state.problems.has(input.dataset.path) || input === document.activeElement)
      continue;
    let value = path.reduce((v, p) => (v === undefined ? v : v[p]), doc);
    if (path[0] === 'saveName' && doc.saveName === undefined)
      value = '';
    input.value = input.dataset.shown = String(value);
    input.removeAttribute('aria-invalid');
    $(input.id + '-problem').textContent = '';
  }
  // The name's bytes, where they are not plain text, as the report shows
  // them; the map as the game counts it.
  const listing = core.run(['-o', kWork, '-list']).text;
  $('listing').textContent = listing;
  if ($('name-bytes'))
    $('name-bytes').textContent = doc.saveNameBytes === undefined ? '' :
      'Not plain text: ' + listing.split('\n')[0].replace(/^Savename: /, '');
  if ($('map-shown'))
    $('map-shown').textContent = 'shown in the game as ' +
      (listing.split('\n').find((l) => l.startsWith('MAP = ')) || '');
  showChanges();
  $('undo').disabled = state.at <= 0;
  $('redo').disabled = state.at >= state.history.length - 1;
  $('revert-all').disabled = !dirty();
  $('save').disabled = state.problems.size > 0;
}

// Each member that differs from the save as opened, as -diff prints it.
function showChanges() {
  const lines = state.core.run(['-o', kWork, '-diff', kOpened]).text
    .split('\n').filter((l) => l);
  const list = $('changes');
  list.textContent = '';
  for (const line of lines) {
    const item = document.createElement('li');
    item.append(line);
    const member = line.slice(0, line.indexOf(': '));
    if (member !== '.isLoaded') {
      const revert = document.createElement('button');
      revert.type = 'button';
      revert.textContent = 'Revert';
      revert.setAttribute('aria-label', `Revert ${member}`);
      revert.addEventListener('click', () => revertMember(member));
      item.append(revert);
    }
    list.append(item);
  }
  if (!lines.length) {
    const item = document.createElement('li');
    item.textContent = 'None.';
    list.append(item);
  }
}

// ---- Editing -----------------------------------------------------------

// One JSON number, as JSON writes it, and nothing else.
const kJsonNumber = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/;

// A document that sets the member at path to the text the player typed:
// the core reads it by -import's rules. Text that is one JSON number goes
// in as that number; any other goes in as a string, which the core refuses
// for a number, so that no text can reach another member ("1, \"MP\": 5").
function documentSetting(path, text) {
  const number = text.trim();
  return documentAt(path, path[0] !== 'saveName' && kJsonNumber.test(number)
    ? number : JSON.stringify(text));
}

// A document that holds the JSON text value at path: objects around it,
// and an array whole, its other entries as they stand.
function documentAt(path, value) {
  let doc = value;
  for (let k = path.length - 1; k >= 0; --k) {
    const step = path[k];
    if (typeof step === 'number') {
      const whole = path.slice(0, k).reduce((v, p) => v[p], state.doc);
      const parts = whole.map((v) => JSON.stringify(v));
      parts[step] = doc;
      doc = '[' + parts.join(', ') + ']';
    } else {
      doc = '{' + JSON.stringify(step) + ': ' + doc + '}';
    }
  }
  return doc;
}

// Applies a change to the working record through the core; what it
// refuses is shown where the player made it, and changes nothing.
function apply(args, { path = null, document: text = null } = {}) {
  const core = state.core;
  if (text !== null)
    core.put(kEdit, encoder.encode(text));
  const before = core.get(kWork);
  const result = core.run(['-o', kWork, ...args]);
  const after = core.get(kWork);
  if (result.status !== 0) {
    core.put(kWork, before); // a failed run may have written its edits before
    return { ok: false, problems: problemsIn(result.errors), result };
  }
  if (!sameBytes(after, state.history[state.at])) {
    state.history = state.history.slice(0, state.at + 1);
    state.history.push(after);
    state.at++;
  }
  return { ok: true, problems: problemsIn(result.errors), result };
}

function edit(path, text) {
  const key = JSON.stringify(path);
  const input = $(fieldId(path));
  const outcome = apply(['-import', kEdit], { document: documentSetting(path, text) });
  if (input && input.type !== 'checkbox')
    input.dataset.shown = text;
  if (!outcome.ok) {
    state.problems.set(key, outcome.problems.join('; '));
    if (input && input.type !== 'checkbox') {
      input.setAttribute('aria-invalid', 'true');
      $(input.id + '-problem').textContent = outcome.problems.join('; ');
    }
  } else {
    state.problems.delete(key);
  }
  render(false);
}

// Puts one member back as the save was opened.
function revertMember(member) {
  const opened = JSON.parse(state.core.run(['-o', kOpened, '-json']).text);
  // The member as -diff writes it: ".playerStats.HP", ".playerItems[3]".
  const path = [...member.matchAll(/\.(\w+)|\[(\d+)\]/g)].map(
    (m) => (m[1] !== undefined ? m[1] : Number(m[2])));
  const value = path.reduce((v, p) => v[p], opened);
  apply(['-import', kEdit], { document: documentAt(path, JSON.stringify(value)) });
  render(true);
}

function moveInHistory(step) {
  state.at += step;
  state.core.put(kWork, state.history[state.at]);
  state.problems.clear();
  render(true);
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

// The save as the command line would write it: the original under its
// name, replaced by the working record through the same save path, with
// its backup kept under the name GNU tools give it.
function written() {
  const core = state.core;
  const name = state.name.replace(/[/\\]/g, '_');
  const json = core.run(['-o', kWork, '-json'], { raw: true });
  core.put(kEdit, json.out);
  core.put(kSaves + name, state.original);
  // As a run of the command line keeps no backup of its own writes, a later
  // Save keeps none of the first one's.
  const backingUp = state.keptAs === null ? ['-backup'] : [];
  const result = core.run([...backingUp, '-o', kSaves + name, '-import', kEdit]);
  const bytes = core.get(kSaves + name);
  let backup = null;
  for (const candidate of [name + '~', name + '.~1~']) {
    const kept = core.get(kSaves + candidate);
    if (kept) {
      backup = { name: candidate, bytes: kept };
      core.remove(kSaves + candidate);
    }
  }
  core.remove(kSaves + name);
  return { result, bytes, backup };
}

async function save() {
  const { result, bytes, backup } = written();
  const status = $('save-status');
  if (result.status !== 0 || !bytes) {
    status.textContent = 'Not saved: ' + told(result.errors).join('; ');
    return;
  }
  try {
    if (state.fileHandle && state.fileHandle.createWritable) {
      // Nothing the page did not see is written over: the game may have
      // saved since the save was opened.
      const file = await state.fileHandle.getFile();
      if (!sameBytes(new Uint8Array(await file.arrayBuffer()), state.original)) {
        status.textContent = `${state.name} changed on disk since you opened it ` +
          '(the game may have saved): reload it, or save under another name.';
        return;
      }
      let where = state.keptAs === null ? 'no backup was needed'
        : `the save as you opened it was kept at the first save, as ${state.keptAs}`;
      if (state.folderHandle && backup) {
        const kept = await state.folderHandle.getFileHandle(backup.name, { create: true });
        const out = await kept.createWritable();
        await out.write(backup.bytes);
        await out.close();
        where = `the save as it was is kept beside it as ${backup.name}`;
        state.keptAs = backup.name;
      } else if (backup) {
        download(backup.name, backup.bytes);
        where = `the save as it was was downloaded first, as ${backup.name}`;
        state.keptAs = backup.name;
      }
      const out = await state.fileHandle.createWritable();
      await out.write(bytes);
      await out.close();
      status.textContent = `Saved ${state.name} in place (${bytes.length} bytes); ${where}.`;
    } else {
      download(state.name, bytes);
      status.textContent = `Saved ${state.name} (${bytes.length} bytes) as a download: ` +
        'your browser put it in its downloads folder. Move it into the game\'s ' +
        'save folder, over the old one, to play it; keep the old one first if ' +
        'you may want it back.';
    }
  } catch (e) {
    status.textContent = `Not saved: ${e.message}`;
    return;
  }
  // What is saved is the new starting point.
  state.original = bytes;
  state.core.put(kOpened, bytes);
  state.history = [state.history[state.at]];
  state.at = 0;
  render(false);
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

function runCommand(line) {
  const outcome = apply(words(line));
  $('command-output').textContent =
    [outcome.result.text, ...told(outcome.result.errors)].filter((t) => t).join('\n');
  state.problems.clear();
  render(true);
}

function importDocument(file) {
  file.arrayBuffer().then((buffer) => {
    state.core.put(kEdit, new Uint8Array(buffer));
    const outcome = apply(['-import', kEdit]);
    $('json-status').textContent = outcome.ok ? `Applied ${file.name}.` :
      `${file.name} was not applied: ` +
      outcome.problems.map((p) => p.replace(/^page\/edit\.json/, file.name)).join('; ');
    render(true);
  });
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
  $('undo').addEventListener('click', () => moveInHistory(-1));
  $('redo').addEventListener('click', () => moveInHistory(1));
  $('revert-all').addEventListener('click', () => {
    state.history.push(state.history[0]);
    state.at = state.history.length - 1;
    state.core.put(kWork, state.history[0]);
    state.problems.clear();
    render(true);
  });
  $('save').addEventListener('click', save);
  $('all-items').addEventListener('click', () => {
    apply(['-allitems', $('all-items-value').value]);
    render(false);
  });
  $('open-chests').addEventListener('click', () => {
    apply(['-allchests', '1']);
    render(false);
  });
  $('close-chests').addEventListener('click', () => {
    apply(['-allchests', '0']);
    render(false);
  });
  $('command-form').addEventListener('submit', (e) => {
    e.preventDefault();
    runCommand($('command').value);
  });
  $('export-json').addEventListener('click', () => {
    const json = state.core.run(['-o', kWork, '-json'], { raw: true });
    download(state.name.replace(/\.sav$/i, '') + '.json', json.out, 'application/json');
  });
  $('import-json').addEventListener('click', () => $('json-input').click());
  $('json-input').addEventListener('change', (e) => {
    if (e.target.files[0])
      importDocument(e.target.files[0]);
    e.target.value = '';
  });
  window.addEventListener('beforeunload', (e) => {
    if (dirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
}

WendrakeCore().then((module) => {
  state.core = new Core(module);
  window.wendrake = state.core; // for the page's own tests
  wire();
  document.body.dataset.ready = String(performance.now());
});
