// What the page holds: the save open, its history, the folder, and the
// words and names it shows. The working record is held once, in history
// at `at`; the core's copy of it (kWork) is written from there, and its
// JSON document is asked of the core (workingDoc) where it is needed.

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
  // The save being opened, until the player says whether to edit it (a
  // file that is no save) or to drop unsaved edits for it.
  pending: null,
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
