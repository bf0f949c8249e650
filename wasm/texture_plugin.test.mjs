// The loader against the built modules (TEXTURES_WASM_PLUGIN_DIR, default
// build-wasm/plugins): what it reads from plugin_getinfo and varstr, the
// parameter block, and the two entries.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { ParameterBlock, RESULT_HAS_NORMAL, TexturePlugin, VT_LABEL } from './texture_plugin.mjs';

const dir = process.env.TEXTURES_WASM_PLUGIN_DIR ?? new URL('../build-wasm/plugins', import.meta.url).pathname;
const load = (name) => TexturePlugin.load(`${dir}/${name}.wasm`);

test('the description as plugin_getinfo and varstr give it', async () => {
  const table = {
    harvoske: ['Harvoske', [], 12], quelmi: ['Quelmi', [], 13],
    pellosca: ['Pellosca', ['Bands', 'Rings', 'Vertical'], 14],
    delmorasquintava: ['Delmorasquintava', ['Bands', 'Rings', 'Horizontal'], 24],
    vamorela: ['Vamorela', ['3D', '2D'], 20],
  };
  for (const [file, [name, subtypes, nvars]] of Object.entries(table)) {
    const p = await load(file);
    assert.equal(p.version, 3);
    assert.equal(p.name, name);
    assert.deepEqual(p.subtypes, subtypes);
    assert.equal(p.nvars, nvars);
    assert.equal(p.widgets.length, nvars);
    assert.equal(p.reentrant, true);
  }
  const clouds = await load('harvoske');
  assert.equal(clouds.widgets[0].type, VT_LABEL);
  const filter = clouds.widgets[7];
  assert.equal(filter.label, 'Filter');
  assert.equal(filter.tip, 'Lower means better accuracy, higher means less artefacts');
  assert.equal(filter.def, Math.fround(0.15));
});

test('parameter blocks: defaults, labels, ranges', async () => {
  const bricks = await load('vamorela');
  const block = bricks.defaults();
  assert.equal(block.buffer.byteLength, 80);
  assert.equal(block.get('noise size'), Math.fround(0.25));
  assert.equal(block.get('OSA'), 1);
  block.set('Noise Size', 0.5).set('Seed', 7);
  assert.equal(block.get(1), 0.5);
  assert.equal(block.get('seed'), 7);
  assert.throws(() => block.set('Seed', 256), /out of range/);
  assert.throws(() => block.set('Seed', 1.5), /out of range/);
  assert.throws(() => block.set('Noise Size', NaN), /out of range/);
  assert.throws(() => block.set('Colour', 1), /no parameter/);
  assert.throws(() => block.get(20), /no parameter/);
  const copy = new ParameterBlock(bricks, block.buffer);
  copy.set('Seed', 9);
  assert.equal(block.get('seed'), 7, 'a copy is independent');
});

test('both entries give the same answer; bump only with BumpMap', async () => {
  const marble = await load('pellosca');
  const params = marble.defaults();
  const points = [[0.1, 0.2, 0.3], [-4.5, 2.25, 9.0], [31.0, -7.5, 0.125]];
  for (const p of points) {
    for (const footprint of [[null, null], [[0.01, 0, 0], [0, 0.01, 0]]]) {
      const own = marble.sample(1, params, p, ...footprint);
      const host = marble.sampleHost(1, params, p, ...footprint);
      assert.equal(own.ret, RESULT_HAS_NORMAL);
      assert.deepEqual([...own.result], [...host.result]);
      assert.ok(own.result[0] >= 0 && own.result[0] <= 1);
      assert.deepEqual([...own.result.slice(1, 5)], [0, 0, 0, 0]);
    }
  }
  params.set('BumpMap', 0);
  const flat = marble.sample(0, params, points[0]);
  assert.equal(flat.ret, 0);
  assert.deepEqual([...flat.result.slice(5)], [0, 0, 0]);
  assert.throws(() => marble.sample(0, new ArrayBuffer(12), points[0]), /56 bytes/);
  assert.throws(() => marble.sample(0, params, [1, 2]), /three numbers/);
});

test('a module is accepted as bytes, and a file that is not a plug-in is refused', async () => {
  const bytes = await readFile(`${dir}/quelmi.wasm`);
  const wood = await TexturePlugin.load(new Uint8Array(bytes));
  assert.equal(wood.name, 'Quelmi');
  // The smallest valid module: no exports at all.
  const empty = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
  await assert.rejects(TexturePlugin.load(empty), /not a texture plug-in/);
  await assert.rejects(TexturePlugin.load(`${dir}/no_such_plugin.wasm`), /ENOENT/);
});
