// What the page shows of the working record: the parts of the save as
// tabs, each field's value, what it held, the names a table gives, the
// search, and the pending changes.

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
  // The arrow keys move between the tabs, as in every tab list, and Home
  // and End go to the first and the last.
  list.addEventListener('keydown', (e) => {
    const at = kSections.indexOf(state.section);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0,
      End: kSections.length - 1 }[e.key];
    if (to === undefined)
      return;
    const next = kSections[(to + kSections.length) % kSections.length];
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
      shown.textContent = changed ? (before ? 'was open' : 'was closed') : '';
    else
      shown.textContent = changed ? `was ${before}` : '';
    input.closest('.field, label').classList.toggle('changed', changed);
    if (changed) {
      const section = input.closest('[role=tabpanel]').dataset.section;
      counts.set(section, counts.get(section) + 1);
    }
  }
  // A count is a small badge, so that the tabs stay on one line; a screen
  // reader hears "Items 45 changed".
  for (const [section, count] of counts) {
    const badge = $('count-' + sectionId(section));
    badge.textContent = '';
    if (count) {
      const unseen = document.createElement('span');
      unseen.className = 'unseen';
      unseen.textContent = ' changed';
      badge.append(String(count), unseen);
    }
  }
}

// The working record as the JSON document.
function workingDoc() {
  return JSON.parse(state.core.run(['-o', kWork, '-json']).text);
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
  const doc = workingDoc();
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
    // A name with bytes after its zero is still its text up to the zero.
    const value = key === 'saveName' && doc.saveName === undefined
      ? core.view(kWork).plain ?? '' : valueAt(doc, key, index);
    input.value = input.dataset.shown = String(value);
    input.removeAttribute('aria-invalid');
    $(input.id + '-problem').textContent = '';
  }
  const view = core.view(kWork);
  $('name-bytes').textContent = view.text ? ''
    : view.plain === null ? 'Not plain text: ' + view.name
      : `and ${view.after} more ${view.after === 1 ? 'byte' : 'bytes'} after its end, kept ` +
        'as they are until you change the name';
  $('map-shown').textContent = `shown in the game as MAP = ${view.map}`;
  showHero(doc, view);
  showSuppliedNames(doc);
  showMapChoice(doc, was.curLevel);
  showWhatWas(doc, was);
  $('listing').textContent = core.run(['-o', kWork, '-list']).text;
  showChanges(was, doc);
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
  return state.names ? state.core.named(key, index, value) : '';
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
      const { key = '', index = '' } = input.dataset; // the map's list has neither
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

// A change as a player says it: the field's word, what it held and what
// it holds now (a map as the game counts it, a chest open or closed, the
// names a loaded table gives), and the member it is in the document.
function changeInWords(change, was, now) {
  const { key, index } = change;
  let word = { playerItems: `Item ${index}`, workingChests: `Chest ${index}` }[key] ??
    wordOf(key, index);
  // An item and a chest are named by their place, the rest by their value.
  const byPlace = key === 'playerItems' || key === 'workingChests';
  const placeName = byPlace ? suppliedName(key, index, 0) : '';
  if (placeName)
    word += ` (${placeName})`;
  const shown = (doc) => {
    const value = valueAt(doc, key, index);
    if (key === 'workingChests')
      return value ? 'open' : 'closed';
    // A name as the page shows names: its control characters escaped.
    if (key === 'saveName')
      return `"${state.core.visible(value)}"`;
    const named = byPlace ? '' : suppliedName(key, index, value);
    const number = key === 'curLevel' ? String(value + 1) : String(value);
    return named ? `${number} (${named})` : number;
  };
  return { word, said: `${word} ${shown(was)} → ${shown(now)}` };
}

// Each entry that differs from the save as opened, in the player's words,
// with its Revert; and as -diff prints them.
function showChanges(was, now) {
  const list = $('changes');
  list.textContent = '';
  const changes = state.core.changes(kOpened, kWork);
  for (const change of changes) {
    const item = document.createElement('li');
    const { word, said } = changeInWords(change, was, now);
    const member = document.createElement('span');
    member.className = 'member';
    member.textContent = change.line.slice(0, change.line.indexOf(': '));
    const words = document.createElement('span');
    words.className = 'said';
    words.append(said, ' ', member);
    item.append(words);
    if (change.key !== 'isLoaded') {
      item.append(button('Revert', `Revert ${word}`, () => {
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
  // For modders: the same changes as -diff prints them.
  $('changes-lines').textContent = changes.map((c) => c.line).join('\n');
}

// The hero at a glance, as the game shows them: name, level, map, gold
// and play time.
function showHero(doc, view) {
  const part = (label, value) => {
    const item = document.createElement('span');
    const name = document.createElement('span');
    name.className = 'label';
    name.textContent = label;
    item.append(name, ' ', value);
    return item;
  };
  const stats = doc.playerStats;
  const map = document.createElement('span');
  map.append(String(view.map));
  if (view.mapName)
    map.append(' ', isolated(view.mapName));
  $('hero').replaceChildren(
    part('Name', view.plain !== null ? isolated(view.name) : '(not plain text)'),
    part('Level', String(stats.LEVEL)), part('Map', map), part('Gold', String(stats.GOLD)),
    part('Play time', String(view.time)));
}
