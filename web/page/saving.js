// Saving: the core's plan for the save's folder, carried out on the
// player's disk step by step, and what the page says of it.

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

// Takes away the name that a failed write was to make, but only while it
// holds what the page may have left there: nothing, or the start of what
// it wrote (a card that lost the rest). Anything else was written there
// by another program meanwhile: the name stays, as one the page did not
// read and writes over nothing, and the answer is false.
async function takeAway(folder, step, picture) {
  const left = await fileIn(folder, step.name).catch(() => undefined);
  if (left === null)
    return true;
  if (left && left.length <= step.bytes.length &&
      sameBytes(left, step.bytes.subarray(0, left.length))) {
    await folder.removeEntry(step.name).catch(() => {});
    return true;
  }
  picture.set(step.name, { unread: true });
  return false;
}

// Carries out the plan's steps on the folder, each only where what it
// touches is still as in the picture, and each write read back as written
// before the next step; the picture follows. A write that fails is
// aborted, and leaves no file of the page's where there was none. Each
// step carried out is put in done, in order; one that fails is thrown as
// a StepFailure.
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
      const failure = e instanceof StepFailure ? e
        : new StepFailure(step, e.name, `${step.name}: ${e.message}`);
      if (!step.remove && !was && !await takeAway(folder, step, picture))
        throw new StepFailure(step, 'changed',
          `${step.name} does not read back as what the page wrote, and is left as it is`);
      throw failure;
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
      const view = bytes.length === state.core.facts.recordSize ? state.core : null;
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
  const wasSave = state.original.length === state.core.facts.recordSize;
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
