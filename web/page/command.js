// The command line box, the imported document and the controls that run
// an option of the core's on the open save.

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
// entry read as a run reads it (so -open is -o, and a value is an entry in
// its own turn too): a leading Wendrake and an -o of the open save are the
// open save; a file that -diff or -import names is read from the save's
// folder; what names a file the page cannot reach is answered with what
// the page does instead. The entries go to the run as they were typed.
async function commandOn(args) {
  if (args.length && /^(.*[/\\])?Wendrake(\.exe)?$/i.test(args[0]))
    args = args.slice(1);
  const files = [];
  const notes = [];
  // As the run gets them: after the -o of the open save.
  const readings = state.core.read(['-o', state.name, ...args]).slice(2);
  for (let k = 0; k < args.length; ++k) {
    const option = readings[k];
    const value = option && option.taken === 1 && k + 1 < args.length ? args[k + 1] : null;
    const typed = `${args[k]} ${value}`;
    if (option && option.name === 'o' && value !== null && value !== state.name)
      return { refused: `${typed}: the page edits the save it has open ` +
        `(${state.name}); open another with "Choose a save…"` };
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
      if (file.name !== state.name && !files.some((f) => f.name === file.name))
        files.push(file);
    }
    if (option && option.name === 'backup')
      notes.push(`${args[k]}: nothing is written until you Save, and every Save keeps the ` +
        'save as it was, as -backup does');
  }
  return { args, files, notes };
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
  if (result.status === 0 && after && after.length === state.core.facts.recordSize)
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
    input.value = input.dataset.shown = String(valueAt(workingDoc(), key, index));
  }
}
