// Makes the page's script one file: its parts in the order given, as one
// script, with Debian's terser taking out what only a reader needs
// (comments, spaces, the long names of locals). Names at the top level,
// which the page's markup and its tests call, stay as they are.
//
//   node minify.mjs OUT PART.js...
import fs from 'node:fs';
import { createRequire } from 'node:module';

const { minify } = createRequire(import.meta.url)(
  '/usr/share/nodejs/terser/dist/bundle.min.cjs');
const [out, ...parts] = process.argv.slice(2);
const script = parts.map((part) => fs.readFileSync(part, 'utf8')).join('\n');
const made = await minify(script, { compress: true, mangle: true });
fs.writeFileSync(out, made.code);
