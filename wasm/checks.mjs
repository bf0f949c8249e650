// What the Node.js check (check.mjs) and the browser check
// (browser_check.html) share: the pinned samples of
// tests/data/expected_samples.txt replayed through both entries, and the
// random cases of tests/platform/random_cases.h, drawn exactly as there.
import { RESULT_HAS_NORMAL, VT_FLOAT_NUMBER, VT_LABEL } from './texture_plugin.mjs';

export const DELIVERABLES = ['harvoske', 'quelmi', 'pellosca', 'delmorasquintava', 'vamorela'];

const hex32 = (s) => {
  if (!/^[0-9a-f]{8}$/.test(s)) throw new Error(`not a 32-bit hex word: ${s}`);
  return parseInt(s, 16) >>> 0;
};
const words = (field) => field.split(',').map(hex32);
const floatOf = (() => {
  const v = new DataView(new ArrayBuffer(4));
  return (bits) => (v.setUint32(0, bits, true), v.getFloat32(0, true));
})();
const bitsOf = (() => {
  const v = new DataView(new ArrayBuffer(4));
  return (f) => (v.setFloat32(0, f, true), v.getUint32(0, true));
})();
const vector = (field) => (field === '-' ? null : words(field).map(floatOf));

// One line: plugin stype case block texvec dxt dyt ret r0 r5 r6 r7.
export function parseExpected(text) {
  const byPlugin = new Map();
  text.split('\n').forEach((line, n) => {
    if (!line || line.startsWith('#')) return;
    const f = line.trim().split(/\s+/);
    if (f.length !== 12) throw new Error(`malformed line ${n + 1}`);
    const block = new Uint32Array(words(f[3]));
    const sample = {
      line: n + 1, stype: Number(f[1]), label: f[2], block: block.buffer,
      texvec: vector(f[4]), dxt: vector(f[5]), dyt: vector(f[6]),
      ret: Number(f[7]), r0: hex32(f[8]),
      bump: Number(f[7]) === RESULT_HAS_NORMAL ? [hex32(f[9]), hex32(f[10]), hex32(f[11])] : null,
    };
    if (!byPlugin.has(f[0])) byPlugin.set(f[0], []);
    byPlugin.get(f[0]).push(sample);
  });
  return byPlugin;
}

function sameAnswer(s, { ret, result }) {
  if (ret !== s.ret || bitsOf(result[0]) !== s.r0) return false;
  return !s.bump || s.bump.every((b, k) => bitsOf(result[5 + k]) === b);
}

// Replays every pinned sample of `plugin` through both entries; returns the
// number that differ and a few descriptions.
export function replay(plugin, samples) {
  let differing = 0;
  const reports = [];
  for (const s of samples) {
    const own = plugin.sample(s.stype, s.block, s.texvec, s.dxt, s.dyt);
    const host = plugin.sampleHost(s.stype, s.block, s.texvec, s.dxt, s.dyt);
    if (sameAnswer(s, own) && sameAnswer(s, host)) continue;
    if (++differing <= 3)
      reports.push(`line ${s.line} (${s.label}, stype ${s.stype}): r0 ` +
        `${bitsOf(host.result[0]).toString(16)} / ${bitsOf(own.result[0]).toString(16)}, ` +
        `expected ${s.r0.toString(16)}`);
  }
  return { differing, reports };
}

// mulberry32, as tests/platform/random_cases.h.
export class Generator {
  constructor(seed) {
    this.state = seed >>> 0;
  }
  nextU32() {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1) >>> 0;
    t = (t ^ (t + Math.imul(t ^ (t >>> 7), t | 61))) >>> 0;
    return (t ^ (t >>> 14)) >>> 0;
  }
  unit() {
    return (this.nextU32() >>> 8) * (1.0 / 16777216.0);
  }
  below(n) {
    return this.nextU32() % n;
  }
  signedValue(scales) {
    const s = scales[this.below(3)];
    return Math.fround((this.unit() * 2.0 - 1.0) * s);
  }
  // The next case for a plug-in's widget table: { stype, block, texvec, dxt, dyt }.
  next(plugin) {
    const stype = this.below(plugin.stypes > 0 ? plugin.stypes : 1);
    const block = new DataView(new ArrayBuffer(4 * plugin.nvars));
    for (const w of plugin.widgets) {
      if (w.type === VT_FLOAT_NUMBER) {
        block.setFloat32(4 * w.index, Math.fround(w.min + this.unit() * (w.max - w.min)), true);
      } else if (w.type !== VT_LABEL) {
        const lo = Math.trunc(w.min), hi = Math.trunc(w.max);
        block.setInt32(4 * w.index, lo + this.below(hi - lo + 1), true);
      }
    }
    const point = [0.5, 5.0, 50.0], footprint = [0.001, 0.05, 0.5];
    const texvec = [0, 1, 2].map(() => this.signedValue(point));
    let dxt = null, dyt = null;
    if (this.nextU32() & 1) {
      dxt = [0, 1, 2].map(() => this.signedValue(footprint));
      dyt = [0, 1, 2].map(() => this.signedValue(footprint));
    }
    return { stype, block: block.buffer, texvec, dxt, dyt };
  }
}

// `count` random cases, the even ones through plugin_tex_doit_r and the odd
// ones through plugin_tex_doit, as 36 bytes each: the return value and the
// 8 result floats, little-endian.
export function randomAnswers(plugin, count, seed) {
  const gen = new Generator(seed);
  const out = new DataView(new ArrayBuffer(36 * count));
  for (let i = 0; i < count; i++) {
    const c = gen.next(plugin);
    const { ret, result } = i % 2 === 0
      ? plugin.sample(c.stype, c.block, c.texvec, c.dxt, c.dyt)
      : plugin.sampleHost(c.stype, c.block, c.texvec, c.dxt, c.dyt);
    out.setInt32(36 * i, ret, true);
    for (let k = 0; k < 8; k++) out.setFloat32(36 * i + 4 + 4 * k, result[k], true);
  }
  return new Uint8Array(out.buffer);
}
