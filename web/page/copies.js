// The copies of each save opened that the browser keeps in its own
// storage on this machine.

// Every save's bytes as first opened, in the origin's own storage, so that
// a copy outlives the page and never leaves the machine. The newest
// kKeep are kept, and beside them every copy that is the only backup of a
// save written in place, until the player removes it.
const kKeep = 20;
const originals = {
  db: null,
  async open() {
    if (!this.db)
      this.db = await new Promise((resolve, reject) => {
        const asked = indexedDB.open('wendrake', 1);
        asked.onupgradeneeded = () =>
          asked.result.createObjectStore('originals', { keyPath: 'id', autoIncrement: true });
        asked.onsuccess = () => resolve(asked.result);
        asked.onerror = () => reject(asked.error);
      });
    return this.db;
  },
  async each(mode, work) {
    const db = await this.open();
    return new Promise((resolve, reject) => {
      const t = db.transaction('originals', mode);
      let result;
      Promise.resolve(work(t.objectStore('originals'))).then((r) => { result = r; });
      t.oncomplete = () => resolve(result);
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error || new Error('the browser\'s storage refused it'));
    });
  },
  all() {
    return this.each('readonly', (store) => new Promise((resolve) => {
      const asked = store.getAll();
      asked.onsuccess = () => resolve(asked.result.reverse());
    }));
  },
  // Keeps bytes as a copy of name, unless the newest copy of name holds
  // them already, marked as the only backup of the save where only is
  // set; then reads it back, so that a copy is known to be there.
  async keep(name, bytes, only = false) {
    const newest = (await this.all()).find((c) => c.name === name);
    await this.each('readwrite', (store) => {
      if (!newest || !sameBytes(new Uint8Array(newest.bytes), bytes))
        store.add({ name, bytes: bytes.slice(), size: bytes.length, at: Date.now(), only });
      else if (only && !newest.only)
        store.put({ ...newest, only });
    });
    const all = await this.all();
    await this.each('readwrite', (store) =>
      all.filter((c) => !c.only).slice(kKeep).forEach((c) => store.delete(c.id)));
    const kept = (await this.all()).find((c) => c.name === name);
    return kept && sameBytes(new Uint8Array(kept.bytes), bytes) && (kept.only || !only);
  },
  remove(id) {
    return this.each('readwrite', (store) => { store.delete(id); });
  },
};

async function showOriginals() {
  const list = $('originals');
  let all;
  try {
    all = await originals.all();
  } catch (e) {
    list.textContent = 'This browser keeps no copies for the page: its storage is not open to it.';
    return;
  }
  list.textContent = '';
  for (const copy of all) {
    const bytes = new Uint8Array(copy.bytes);
    const item = document.createElement('li');
    item.append(shownName(copy.name),
      `, opened ${new Date(copy.at).toLocaleString()}, ${copy.size} bytes`,
      copy.only ? ', the only copy of the save as it was before the page wrote over it: ' +
        'kept until you remove it ' : ' ');
    item.append(
      button('Download', `Download the copy of ${copy.name}`, () => download(copy.name, bytes)),
      button('Compare', `Compare the copy of ${copy.name}`, () => compare(copy.name, bytes)),
      button('Restore', `Restore the copy of ${copy.name}`, () => restoreCopy(copy.name, bytes)),
      button('Remove', `Remove the copy of ${copy.name}`, async () => {
        if (copy.only && !window.confirm(`This is the only copy of ${copy.name} as it was ` +
            'before the page wrote over it. Remove it?'))
          return;
        await originals.remove(copy.id);
        showOriginals();
      }));
    list.append(item);
  }
  if (!all.length)
    list.textContent = 'None yet: each save you open is kept here as it was.';
}

function button(text, label, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', action);
  return b;
}
