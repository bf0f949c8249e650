// Loads a texture plug-in built for WebAssembly (<deliverable>.wasm) and
// calls it as a host does, in Node.js and in the browser alike:
//
//   import { TexturePlugin } from './texture_plugin.mjs';
//   const marble = await TexturePlugin.load('plugins/pellosca.wasm');
//   const params = marble.defaults();            // a ParameterBlock
//   params.set('Noise Size', 0.5);
//   const { ret, result } = marble.sample(1, params, [0.1, 0.2, 0.3]);
//   result[0];                                   // the intensity
//
// The module has no imports. Its exports are the host interface (the entry
// points as functions, `name`, `stnames`, `varstr`, `result` and `cfra` as
// globals holding addresses in its memory), `plugin_tex_doit_r`, and
// `malloc` and `free` for the caller's blocks. The records are those of the
// 32-bit interface: PluginInfo is 44 bytes, VarStruct 112.

export const VT_FLOAT_NUMBER = 0x0a80;
export const VT_INT_NUMBER = 0x0a60;
export const VT_INT_TOGGLE = 0x0660;
export const VT_LABEL = 0x1460;
export const RESULT_HAS_NORMAL = 2;
export const PLUGIN_TEX_VERSION = 3;

const PLUGIN_INFO_SIZE = 44;
const VARSTRUCT_SIZE = 112;

const isNode = typeof process !== 'undefined' && !!process.versions?.node;

// The bytes of a module from a path or URL (fetched in the browser, read
// from disk in Node.js for a path or file: URL), or as given.
async function moduleOf(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof Response !== 'undefined' && source instanceof Response)
    return WebAssembly.compile(await source.arrayBuffer());
  const text = String(source);
  if (isNode && !/^(https?|data|blob):/.test(text)) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(text.startsWith('file:') ? new URL(text) : text));
  }
  const response = await fetch(source);
  if (!response.ok) throw new Error(`cannot load ${text}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

function cString(bytes, offset, size) {
  let end = offset;
  while (end < offset + size && bytes[end] !== 0) end++;
  return String.fromCharCode(...bytes.subarray(offset, end));
}

// A parameter block laid out as the plug-in's Cast: one 4-byte slot per
// widget, a float for a float widget and an int for the others.
export class ParameterBlock {
  constructor(plugin, bytes) {
    this.plugin = plugin;
    this.buffer = bytes ? bytes.slice(0) : new ArrayBuffer(4 * plugin.nvars);
    this.view = new DataView(this.buffer);
  }
  // A widget by its exact label (case-insensitive) or its index.
  index(key) {
    if (typeof key === 'number') {
      if (!Number.isInteger(key) || key < 0 || key >= this.plugin.nvars)
        throw new RangeError(`no parameter #${key}`);
      return key;
    }
    const k = String(key).toLowerCase();
    const i = this.plugin.widgets.findIndex((w) => w.type !== VT_LABEL && w.label.toLowerCase() === k);
    if (i < 0) throw new RangeError(`${this.plugin.name} has no parameter "${key}"`);
    return i;
  }
  get(key) {
    const i = this.index(key);
    return this.plugin.widgets[i].type === VT_FLOAT_NUMBER
      ? this.view.getFloat32(4 * i, true)
      : this.view.getInt32(4 * i, true);
  }
  // Sets a value within the widget's range; a float is rounded to the
  // float the block holds before the range check, as the host does.
  set(key, value) {
    const i = this.index(key);
    const w = this.plugin.widgets[i];
    if (w.type === VT_LABEL) throw new RangeError(`"${w.label}" is a caption, not a parameter`);
    const v = w.type === VT_FLOAT_NUMBER ? Math.fround(value) : value;
    if (typeof value !== 'number' || Number.isNaN(v) || v < w.min || v > w.max ||
        (w.type !== VT_FLOAT_NUMBER && !Number.isInteger(v)))
      throw new RangeError(`"${w.label}" = ${value} is out of range: ${w.min} to ${w.max}`);
    if (w.type === VT_FLOAT_NUMBER) this.view.setFloat32(4 * i, v, true);
    else this.view.setInt32(4 * i, v, true);
    return this;
  }
}

export class TexturePlugin {
  // Compiles and instantiates the module and reads its description through
  // plugin_tex_getversion and plugin_getinfo.
  static async load(source) {
    const module = await moduleOf(source);
    const instance = await WebAssembly.instantiate(module, {});
    return new TexturePlugin(instance);
  }

  constructor(instance) {
    const e = instance.exports;
    this.exports = e;
    if (typeof e._initialize === 'function') e._initialize();
    for (const f of ['plugin_tex_getversion', 'plugin_getinfo', 'plugin_tex_doit', 'malloc', 'free'])
      if (typeof e[f] !== 'function') throw new Error(`not a texture plug-in: no ${f}`);
    this.version = e.plugin_tex_getversion();
    if (this.version !== PLUGIN_TEX_VERSION)
      throw new Error(`interface version ${this.version}, not ${PLUGIN_TEX_VERSION}`);
    this.reentrant = typeof e.plugin_tex_doit_r === 'function';

    // Scratch room for one call: the block, texvec, dxt, dyt and out.
    const info = e.malloc(PLUGIN_INFO_SIZE);
    e.plugin_getinfo(info);
    const view = this.#view();
    const u32 = (offset) => view.getUint32(info + offset, true);
    const bytes = new Uint8Array(e.memory.buffer);
    this.name = cString(bytes, u32(0), 24);
    this.stypes = view.getInt32(info + 8, true);
    this.nvars = view.getInt32(info + 12, true);
    const snames = u32(4);
    this.subtypes = [];
    for (let s = 0; s < this.stypes; s++) this.subtypes.push(cString(bytes, snames + 16 * s, 16));
    const varstr = u32(16);
    this.resultAddress = u32(20);
    e.free(info);
    this.widgets = [];
    for (let i = 0; i < this.nvars; i++) {
      const at = varstr + VARSTRUCT_SIZE * i;
      this.widgets.push({
        index: i,
        type: view.getInt32(at, true),
        label: cString(bytes, at + 4, 16),
        def: view.getFloat32(at + 20, true),
        min: view.getFloat32(at + 24, true),
        max: view.getFloat32(at + 28, true),
        tip: cString(bytes, at + 32, 80),
      });
    }
    this.scratch = e.malloc(4 * this.nvars + 4 * 3 * 3 + 4 * 8);
    if (!this.scratch) throw new Error('the module could not allocate its call area');
  }

  // The memory may be replaced when the module grows it: a fresh view each time.
  #view() {
    return new DataView(this.exports.memory.buffer);
  }

  // The block the host builds from the widget defaults.
  defaults() {
    const block = new ParameterBlock(this);
    for (const w of this.widgets) {
      if (w.type === VT_FLOAT_NUMBER) block.view.setFloat32(4 * w.index, w.def, true);
      else if (w.type !== VT_LABEL) block.view.setInt32(4 * w.index, Math.trunc(w.def), true);
    }
    return block;
  }

  // Writes the arguments into the call area; returns the addresses.
  #place(params, texvec, dxt, dyt) {
    const view = this.#view();
    const bytes = params instanceof ParameterBlock ? params.buffer
      : ArrayBuffer.isView(params) ? params.buffer.slice(params.byteOffset, params.byteOffset + params.byteLength)
      : params;
    if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== 4 * this.nvars)
      throw new TypeError(`the parameter block of ${this.name} is ${4 * this.nvars} bytes`);
    const block = this.scratch;
    new Uint8Array(view.buffer, block, bytes.byteLength).set(new Uint8Array(bytes));
    const vec = block + 4 * this.nvars;
    const put = (at, v) => {
      if (!v || v.length !== 3) throw new TypeError('a vector is three numbers');
      for (let k = 0; k < 3; k++) view.setFloat32(at + 4 * k, v[k], true);
    };
    put(vec, texvec);
    const hasFootprint = dxt != null;
    if (hasFootprint) {
      put(vec + 12, dxt);
      put(vec + 24, dyt ?? [0, 0, 0]);
    }
    return { block, texvec: vec, dxt: hasFootprint ? vec + 12 : 0, dyt: hasFootprint ? vec + 24 : 0, out: vec + 36 };
  }

  // One sample through plugin_tex_doit_r: { ret, result } with result the 8
  // floats (elements 5 to 7 hold the bump vector when ret is 2, else 0).
  // `stype` counts sub-types from 0; `dxt` and `dyt` may be left out.
  sample(stype, params, texvec, dxt = null, dyt = null) {
    if (!this.reentrant) return this.sampleHost(stype, params, texvec, dxt, dyt);
    const a = this.#place(params, texvec, dxt, dyt);
    new Float32Array(this.exports.memory.buffer, a.out, 8).fill(0);
    const ret = this.exports.plugin_tex_doit_r(stype, a.block, a.texvec, a.dxt, a.dyt, a.out);
    return { ret, result: new Float32Array(this.exports.memory.buffer.slice(a.out, a.out + 32)) };
  }

  // The same through the host entry plugin_tex_doit, reading `result`
  // afterwards (elements 5 to 7 keep an earlier call's values when ret is 0).
  sampleHost(stype, params, texvec, dxt = null, dyt = null) {
    const a = this.#place(params, texvec, dxt, dyt);
    const ret = this.exports.plugin_tex_doit(stype, a.block, a.texvec, a.dxt, a.dyt);
    const r = this.resultAddress;
    return { ret, result: new Float32Array(this.exports.memory.buffer.slice(r, r + 32)) };
  }
}
