// The page's controls wired to what they do, and its start: the core's
// WebAssembly from the text the page holds.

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

// The core started from its WebAssembly, with what it asks of the page: a
// way to stop, and the files of a C program, which it never opens (every
// file it touches it holds in its own memory), so each is refused as no
// file. What the page calls is the core's exports and its memory; the
// memory may grow at any call, so each view of it is made afresh.
async function startCore(wasm) {
  const noFile = () => 8; // EBADF
  const { instance } = await WebAssembly.instantiate(wasm, {
    wasi_snapshot_preview1: {
      fd_write: noFile,
      fd_seek: noFile,
      fd_close: noFile,
      proc_exit: (status) => {
        throw new Error(`the core stopped with status ${status}`);
      },
    },
    env: { emscripten_notify_memory_growth() {} },
  });
  const exports = instance.exports;
  exports._initialize();
  const module = {
    get HEAPU8() {
      return new Uint8Array(exports.memory.buffer);
    },
  };
  for (const [name, fn] of Object.entries(exports))
    module[`_${name}`] = fn;
  return module;
}

coreWasm().then(startCore).then((module) => {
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
