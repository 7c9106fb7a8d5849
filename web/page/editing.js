// Editing: each change a new state of the working record, in a history
// that Undo and Redo move through.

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
  if (key === 'isLoaded' && String(valueAt(workingDoc(), key, index)) !== text.trim())
    shown.textContent = `isLoaded: every write marks a save loaded, as the ` +
      `game does, so it stays ${valueAt(workingDoc(), key, index)}.`;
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
