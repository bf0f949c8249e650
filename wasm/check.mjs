// The platform checks of the WebAssembly build, under Node.js (the same
// commands as tests/platform/platform_check):
//
//   node wasm/check.mjs samples DIR EXPECTED_FILE
//   node wasm/check.mjs random DIR PLUGIN COUNT SEED OUT_FILE
//   node wasm/check.mjs exports DIR PLUGIN_API_H
//
// `exports` checks that every module imports nothing and exports exactly
// the host interface, the extensions listed in plugin_api.h
// (PLUGIN_EXTENSION_NAMES), the allocator and what the runtime needs.
import { readFile, writeFile } from 'node:fs/promises';
import { DELIVERABLES, parseExpected, randomAnswers, replay } from './checks.mjs';
import { TexturePlugin } from './texture_plugin.mjs';

const modulePath = (dir, name) => `${dir}/${name}.wasm`;

async function samples(dir, expectedFile) {
  const byPlugin = parseExpected(await readFile(expectedFile, 'latin1'));
  let passed = 0, failed = 0;
  for (const name of DELIVERABLES) {
    const lines = byPlugin.get(name) ?? [];
    const plugin = await TexturePlugin.load(modulePath(dir, name));
    const { differing, reports } = replay(plugin, lines);
    for (const r of reports) console.log(`${name}: ${r}`);
    console.log(`${name}: ${lines.length} pinned samples, ${differing} differ`);
    if (differing === 0 && lines.length > 0) passed++;
    else failed++;
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

async function random(dir, name, count, seed, outFile) {
  const plugin = await TexturePlugin.load(modulePath(dir, name));
  await writeFile(outFile, randomAnswers(plugin, Number(count), Number(seed) >>> 0));
  return true;
}

// The names of one X-list macro of plugin_api.h.
function macroNames(header, macro) {
  const start = header.indexOf(`#define ${macro}(X)`);
  if (start < 0) throw new Error(`plugin_api.h has no ${macro}`);
  let end = start;
  while (header[header.indexOf('\n', end) - 1] === '\\') end = header.indexOf('\n', end) + 1;
  const body = header.slice(start, header.indexOf('\n', end));
  return [...body.slice(body.indexOf(')') + 1).matchAll(/X\((\w+)\)/g)].map((m) => m[1]);
}

async function exports(dir, apiHeader) {
  const header = await readFile(apiHeader, 'latin1');
  const functions = [...macroNames(header, 'PLUGIN_HOST_FUNCTION_NAMES'),
    ...macroNames(header, 'PLUGIN_EXTENSION_NAMES'), 'malloc', 'free', '_initialize'];
  const data = macroNames(header, 'PLUGIN_HOST_DATA_NAMES');
  let passed = 0, failed = 0;
  for (const name of DELIVERABLES) {
    const module = new WebAssembly.Module(await readFile(modulePath(dir, name)));
    const plugin = await TexturePlugin.load(module);
    const expected = new Map([['memory', 'memory'], ...functions.map((f) => [f, 'function']),
      ...data.filter((d) => d !== 'stnames' || plugin.stypes > 0).map((d) => [d, 'global'])]);
    const actual = new Map(WebAssembly.Module.exports(module).map((e) => [e.name, e.kind]));
    const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`);
    const wrong = [...new Set([...expected.keys(), ...actual.keys()])]
      .filter((n) => expected.get(n) !== actual.get(n))
      .map((n) => `${n}: ${actual.get(n) ?? 'missing'}, expected ${expected.get(n) ?? 'none'}`);
    if (imports.length) wrong.push(`imports ${imports.join(' ')}`);
    console.log(`${name}.wasm: exports ${[...actual.keys()].join(' ')}; imports ${imports.length}`);
    for (const w of wrong) console.log(`  ${w}`);
    if (wrong.length) failed++;
    else passed++;
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

const [command, ...args] = process.argv.slice(2);
const commands = { samples: [samples, 2], random: [random, 5], exports: [exports, 2] };
if (!commands[command] || args.length !== commands[command][1]) {
  console.error('usage: check.mjs samples DIR EXPECTED_FILE | random DIR PLUGIN COUNT SEED OUT_FILE |' +
    ' exports DIR PLUGIN_API_H');
  process.exit(2);
}
process.exit((await commands[command][0](...args)) ? 0 : 1);
