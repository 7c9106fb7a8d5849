// The page: a front end over the same core as the command line. Every
// edit, check, message, name and byte comes from the core's walk, run over
// a system held in memory; the page only shows what the core says, and
// carries out on the player's disk the steps the core planned.
//
// The files of web/page are one script, in the order web/CMakeLists.txt
// gives them: this one first, the page's start (main.js) last.
'use strict';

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
const kBase = '/page/base.sav'; // the working record's base, for a merge
const kNewer = '/page/newer.sav'; // the save as the game wrote it since
const kCommand = '/command/';
const kDisk = '/disk/';

class Core {
  constructor(module) {
    this.m = module;
    for (const folder of ['/page', '/command', '/disk'])
      this.call('_wd_folder', folder);
    // The size of a save and how many maps the game has.
    this.call('_wd_facts');
    this.facts = this.answer();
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
  // The changes of mine from base, made on theirs as -import with -base
  // makes them: { merged } where none conflicts (the record made is then
  // the document at kEdit), else { conflicts: [{ path, base, mine, theirs }] }.
  merge(base, mine, theirs) {
    const merged = this.call('_wd_merge', base, mine, theirs, kEdit) === 1;
    return merged ? { merged } : { conflicts: this.answer() };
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
  // How a run reads each of args, as the walk reads them: for each, the
  // option it names and how many entries after it are its values, or null
  // where it names none.
  read(args) {
    this.call('_wd_read', encoder.encode(['Wendrake', ...args].map((a) => a + '\0').join('')));
    return this.answer().slice(1).map((r) => r.option === null ? null
      : { name: r.option, taken: r.values });
  }
  // The name the loaded table gives entry key/index where it holds value,
  // or ''.
  named(key, index, value) {
    this.call('_wd_named', key, String(index), Number(value));
    return this.answer();
  }
  // Loads a name table (no bytes: none): the table as the page shows it,
  // or { problem }.
  names(label, bytes) {
    this.call('_wd_names', label, bytes);
    return this.answer();
  }
}
