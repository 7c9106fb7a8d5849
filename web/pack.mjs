// Writes the WebAssembly file given as text the page can hold: gzipped,
// then base64. The page's gzip is its own; inlined as base64 alone, the
// core would cost a third more to download.
//
//   node pack.mjs CORE.wasm OUT
import fs from 'node:fs';
import zlib from 'node:zlib';

const [from, to] = process.argv.slice(2);
fs.writeFileSync(to, zlib.gzipSync(fs.readFileSync(from), { level: 9 }).toString('base64'));
