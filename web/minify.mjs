// Makes the page's script one file: its parts in the order given, as one
// script, with Debian's terser taking out what only a reader needs
// (comments, spaces, long names). The markup calls none of the script's
// names, and the tests only what the page hands them (window.wendrake), so
// the names at the top level are made short too. Given a
// style (OUT.css), it takes out the style's comments and the spaces no
// rule needs (the style holds no strings, whose spaces would count); given
// the markup (OUT.html), its comments and the indenting of its lines,
// which shows as the one space a line's end shows as anyway.
//
//   node minify.mjs OUT PART...
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [out, ...parts] = process.argv.slice(2);
const text = parts.map((part) => fs.readFileSync(part, 'utf8')).join('\n');
if (out.endsWith('.css')) {
  fs.writeFileSync(out, text.replace(/\/\*[^]*?\*\//g, '')
    .replace(/\s+/g, ' ')
    .replace(/ ?([{};,>]) ?/g, '$1')
    .replace(/;}/g, '}')
    .trim());
} else if (out.endsWith('.html')) {
  fs.writeFileSync(out, text.replace(/<!--[^]*?-->\n?/g, '').replace(/\n\s+/g, '\n'));
} else {
  const { minify } = createRequire(import.meta.url)(
    '/usr/share/nodejs/terser/dist/bundle.min.cjs');
  const made = await minify(text, { compress: true, mangle: true, toplevel: true });
  fs.writeFileSync(out, made.code);
}
