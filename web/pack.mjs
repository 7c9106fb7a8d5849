// Writes the WebAssembly file given as text the page can hold: gzipped,
// then base64. The page's gzip is its own; inlined as base64 alone, the
// core would cost a third more to download. Debian's zopfli makes a gzip
// stream any gzip reader reads, 5% smaller than zlib's best.
//
//   node pack.mjs CORE.wasm OUT
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

const [from, to] = process.argv.slice(2);
const gzipped = execFileSync('zopfli', ['--gzip', '-c', from], { maxBuffer: 1 << 26 });
fs.writeFileSync(to, gzipped.toString('base64'));
