// The form: a field for each entry of the record, in the part of the save
// a player looks for it in, labelled in the player's words.

// The parts of the save a player picks from, and the part and box of each
// entry: the hero first, then what players change most.
const kSections = ['Hero', 'Statistics', 'Items', 'Equipment', 'Chests', 'Advanced'];
const kHeroStats = ['LEVEL', 'GOLD', 'EXP', 'EXP_TO_NEXT'];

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

// One of the small texts beside a field (its member, what it held, its
// problem, its supplied name), by its class, and its id where it has one
// ("f-playerStats-GOLD-was").
function fieldSpan(className, id = '', text = '') {
  const span = document.createElement('span');
  span.className = className;
  if (id)
    span.id = id;
  span.textContent = text;
  return span;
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
  // The member names the field for modders: beside its label, and in
  // its description, not in its name.
  const head = document.createElement('div');
  head.className = 'tag';
  head.append(tag);
  const described = [];
  if (member) {
    const small = fieldSpan('member', input.id + '-member', member);
    head.append(' ', small);
    described.push(small.id);
  }
  const was = fieldSpan('was', input.id + '-was');
  const problem = fieldSpan('problem', input.id + '-problem');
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
  const supplied = fieldSpan('supplied', input.id + '-name');
  // The name the table gives is part of the field's name for a screen
  // reader too: "Item 14 Ether".
  input.setAttribute('aria-labelledby', `${tag.id} ${supplied.id}`);
  box.append(head, input, supplied, was, problem);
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
      legend.append(' ', fieldSpan('member', '', member));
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
  tag.textContent = wordOf('curLevel');
  const small = fieldSpan('member', 'map-choice-member', 'curLevel + 1');
  const head = document.createElement('div');
  head.className = 'tag';
  head.append(tag, ' ', small);
  const was = fieldSpan('was', 'map-choice-was');
  choice.setAttribute('aria-describedby', `${small.id} ${was.id}`);
  choice.addEventListener('change', () => {
    const problem = state.core.set('curLevel', '', choice.value);
    if (problem === null)
      apply(['-import', kEdit]);
    render();
  });
  box.append(head, choice, was);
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
  if (stored < 0 || stored >= state.core.facts.maps)
    add(stored, `none of the game's (stored as ${stored})`);
  for (let k = 0; k < state.core.facts.maps; ++k)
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
        const supplied = fieldSpan('supplied', box.id + '-name');
        const was = fieldSpan('was', box.id + '-was');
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
