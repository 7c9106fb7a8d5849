// Opening a save: from a file chosen or dropped, or from the folder the
// player opened, whose saves and backups are listed.

async function openBytes(name, bytes, handles = {}) {
  // Edits not yet saved go only where the player says so.
  if (dirty() && !window.confirm(`${state.name} has changes that are not ` +
      `saved. Open ${name} and drop them?`))
    return false;
  state.pending = { name, bytes, handles };
  $('not-a-save').hidden = true;
  if (bytes.length !== state.core.facts.recordSize) {
    $('not-a-save-text').textContent =
      `${name} is no save: it holds ${bytes.length} bytes, and a save holds ` +
      `${state.core.facts.recordSize}. Editing it makes it a save; ` + (handles.folder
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
  $('bar').hidden = false;
  $('save-name').textContent = '';
  $('save-name').append(shownName(name));
  $('save-status').textContent = '';
  buildForm(JSON.parse(core.run(['-o', kWork, '-json']).text));
  offerNamedValues();
  render();
  originals.keep(name, bytes).then(showOriginals, () => showOriginals());
}

// The record a write would leave of bytes, as the command line reads them
// (their first 598 bytes), made at `at` from the file `raw`, which then
// holds the bytes. Gives that record.
function readAs(bytes, raw, at) {
  const core = state.core;
  core.put(raw, bytes);
  const read = core.run(['-o', raw, '-json'], { raw: true });
  core.remove(at);
  core.put(kEdit, read.out);
  core.run(['-o', at, '-import', kEdit]);
  return core.get(at);
}

// Makes bytes the save as opened, and the working record the file as the
// command line reads it. Gives that record.
function loadWork(bytes) {
  return readAs(bytes, kOpened, kWork);
}

// The pending changes, carried onto the save as the game has written it
// since, by the rule of -import with -base: each member changed from the
// save as opened takes its new value on the newer record, and those are
// the pending changes against it. A member the game changed too, to
// another value, is listed and nothing is carried, until the player
// settles it.
function keepOnNewer() {
  const core = state.core;
  readAs(state.newer, kNewer, kNewer);
  core.put(kBase, state.base);
  const merge = core.merge(kBase, kWork, kNewer);
  if (merge.conflicts) {
    $('save-status').textContent = 'Nothing was carried onto the newer save: the game ' +
      'changed these too, to other values. ' + merge.conflicts.map((c) =>
      `${c.path}: ${c.base} as opened, ${c.theirs} in the game's save, ${c.mine} yours`)
      .join('; ') + '. Revert each, or set it as you want it, then try again.';
    return;
  }
  const carriedDocument = core.get(kEdit);
  state.original = state.newer;
  state.newer = null;
  $('keep-on-newer').hidden = true;
  // The newer save is the game's: the next Save keeps it as the first
  // Save kept the save as opened, and the browser keeps a copy of it.
  state.keptAs = null;
  originals.keep(state.name, state.original).then(showOriginals, () => showOriginals());
  state.base = loadWork(state.original);
  core.put(kEdit, carriedDocument);
  core.run(['-o', kWork, '-import', kEdit]);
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
        // Its two buttons side by side, beside it or together on a line.
        const actions = document.createElement('span');
        actions.className = 'actions';
        actions.append(button('Compare', `Compare ${backup.name} with ${save.name}`,
          () => compare(backup.name, kept, save.name, bytes)),
        button('Restore', `Restore ${backup.name}`, async () => {
          if (await openFile(await save.handle.getFile(), { file: save.handle, folder }))
            restore(backup.name, kept);
        }));
        entry.append(`${what} `, shownName(backup.name), ': ', describe(kept), ' ', actions);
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
  status.textContent = `${saves.length} ${saves.length === 1 ? 'save' : 'saves'} in the folder.`;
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
  if (bytes.length !== state.core.facts.recordSize)
    return `no save (${bytes.length} bytes)`;
  state.core.put(kOther, bytes);
  const view = state.core.view(kOther);
  const span = document.createElement('span');
  span.append(view.plain !== null ? isolated(view.name) : '(a name that is not plain text)',
    `, map ${view.map}`, view.mapName ? ' (' : '', view.mapName ? isolated(view.mapName) : '',
    view.mapName ? ')' : '', `, play time ${view.time} (as the game counts it)`);
  return span;
}

// The -diff of two saves: the one given against the open save, or another.
function compare(name, bytes, otherName = null, other = null) {
  const core = state.core;
  core.put(kOther, bytes);
  if (other)
    core.put(kCompared, other);
  const now = other ? kCompared : kWork;
  const changes = core.changes(kOther, now);
  const docOf = (path) => JSON.parse(core.run(['-o', path, '-json']).text);
  const [was, is] = [docOf(kOther), docOf(now)];
  const shown = $('compared');
  shown.hidden = false;
  $('compared-title').textContent =
    `${core.visible(name)} against ${core.visible(otherName ?? state.name)}` +
    (other ? '' : ' as it stands in the editor');
  const said = changes.map((c) => {
    const item = document.createElement('li');
    const member = document.createElement('span');
    member.className = 'member';
    member.textContent = c.line.slice(0, c.line.indexOf(': '));
    item.append(changeInWords(c, was, is).said, ' ', member);
    return item;
  });
  if (!said.length) {
    said.push(document.createElement('li'));
    said[0].textContent = 'They hold the same record.';
  }
  $('compared-said').replaceChildren(...said);
  $('compared-lines').textContent = changes.map((c) => c.line).join('\n');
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
  $('save-status').textContent = `Restored from ${core.visible(name)}; Save writes ` +
    `it to ${core.visible(state.name)}.`;
}
