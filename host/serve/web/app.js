// The page of texhost serve: the core. A material of layers (layers.js), the
// chosen layer's widgets (controls.js), ramp (ramp.js) and mapping
// (mapping.js); the view; a preview that follows every change, rendered from
// the recipe the page shows (POST /api/render); a URL that holds the state.
// Features in files of their own hook in through `hooks`.
'use strict';

const $ = (id) => document.getElementById(id);

let plugins = [];          // from /api/plugins
let limits = {};
let namedRamps = [];       // the built-in ramps: {name, library, ramp}
let plugin = null;         // the entry of the chosen layer's plug-in
const state = {
  plugin: '', stype: '', shape: 'plane', view: 'albedo', size: 512,
  extent: 4, center: [0, 0, 0], footprint: false,
  values: {},              // widget key -> value text, of the chosen layer
};
// Where the page's features hook in: each function adds to the URL's query,
// to the command line's arguments, to the recipe, reads its state from the
// URL, or wires its controls once the plug-ins are known (start).
const hooks = { query: [], args: [], url: [], recipe: [], start: [] };
// Tells the server which requests come from this page, so that a newer one
// cancels the render of an older one.
const session = Array.from(crypto.getRandomValues(new Uint8Array(8)),
  (b) => b.toString(16).padStart(2, '0')).join('');

// --- numbers ---

// Short text for a number: what the URL, the command line and the boxes show.
function short(v) { return String(+(+v).toPrecision(7)); }

// --- state and URL ---

function widgets() { return plugin ? plugin.widgets.filter((w) => w.kind !== 'label') : []; }

function defaults() {
  const v = {};
  for (const w of widgets()) v[w.key] = w.default;
  return v;
}

function isDefault(w) { return parseFloat(state.values[w.key]) === parseFloat(w.default); }

// The views: what each output channel looks like. Sphere and terrain are
// seen lit (in colour, or the gray shading of before).
const views = [
  ['albedo', 'colour (albedo)'], ['lit', 'lit colour'], ['intensity', 'intensity'],
  ['normal', 'normal map'], ['height', 'height'], ['roughness', 'roughness'],
  ['mask', 'mask of the layer'], ['shaded', 'shaded (gray)'],
];

function hasView(shape, view) { return shape === 'plane' || view === 'shaded' || view === 'lit'; }

// The state as the URL's query: the view, and every parameter of the chosen
// layer that differs from its default (layers.js adds the material).
function query(extra) {
  const q = new URLSearchParams();
  q.set('plugin', state.plugin);
  if (plugin.subtypes.length) q.set('stype', state.stype);
  q.set('shape', state.shape);
  q.set('view', state.view);
  q.set('size', String(state.size));
  q.set('extent', short(state.extent));
  q.set('center', state.center.map(short).join(','));
  if (state.footprint) q.set('footprint', '1');
  for (const w of widgets()) if (!isDefault(w)) q.set('p.' + w.key, state.values[w.key]);
  for (const hook of hooks.query) hook(q);
  for (const [k, v] of Object.entries(extra || {})) q.set(k, v);
  return q;
}

function writeUrl() {
  const h = '#' + query().toString();
  if (location.hash !== h) history.replaceState(null, '', h);
}

// Reads the state from the URL's fragment; false when it names no known plug-in.
function readUrl() {
  const q = new URLSearchParams(location.hash.slice(1));
  const entry = plugins.find((p) => p.id === q.get('plugin'));
  if (!entry) return false;
  choosePlugin(entry);
  if (q.has('stype')) state.stype = q.get('stype');
  if (q.has('shape')) state.shape = q.get('shape');
  if (q.has('view')) state.view = q.get('view');
  if (q.has('size')) state.size = +q.get('size') || 512;
  if (q.has('extent')) state.extent = +q.get('extent') || 4;
  if (q.has('center')) {
    const c = q.get('center').split(',').map(Number);
    if (c.length === 3 && c.every(Number.isFinite)) state.center = c;
  }
  state.footprint = q.get('footprint') === '1';
  for (const [k, v] of q) if (k.startsWith('p.') && k.slice(2) in state.values) state.values[k.slice(2)] = v;
  for (const hook of hooks.url) hook(q);
  return true;
}

// --- the recipe of a view, and the command line that writes it ---

// The output a view is, on the shape it is seen on.
function outputOf(view) {
  const kinds = { shaded: 'intensity', intensity: 'intensity' };
  const o = { kind: kinds[view] || view };
  if (view === 'mask') o.layer = currentLayer().name;
  return o;
}

// The recipe of `view` at `size`: the material's fields (layers.js), the
// view, one output without a path.
function recipeOf(view, size) {
  const r = Object.assign({ version: 1 }, materialFields());
  const v = { size, extent: +short(state.extent), center: state.center.map((c) => +short(c)) };
  if (state.shape !== 'plane') v.shape = state.shape;
  else if (view === 'shaded') Object.assign(v, { shape: 'terrain', relief: 0 });
  else if (state.footprint) v.footprint = true;
  if (state.shape === 'terrain') v.camera = 'oblique';
  r.view = v;
  r.outputs = [outputOf(view)];
  for (const hook of hooks.recipe) hook(r, view);
  return r;
}

function quote(s) { return /^[\w.,=\/+-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'"; }

const channelFlags = { albedo: '--albedo', lit: '--lit', height: '--height', roughness: '--roughness' };

// The command line of a recipe: its flags where a single texture's recipe
// can be said in flags, else --recipe with the recipe as a file.
function commandArgs(output, r) {
  const flags = r.plugin && (r.ramp === undefined || typeof r.ramp === 'string');
  if (!flags) return ['render', '--recipe', 'look.json', '-o', output];
  const a = ['render', state.plugin, '--size', String(r.view.size), '--extent', short(state.extent),
    '--center', state.center.map(short).join(',')];
  if (plugin.subtypes.length) a.push('--stype', state.stype);
  if (r.view.shape) a.push('--shape', r.view.shape);
  if (r.view.relief === 0) a.push('--relief', '0');
  if (r.view.camera) a.push('--camera', r.view.camera);
  if (r.view.footprint) a.push('--footprint');
  for (const w of widgets()) if (!isDefault(w)) a.push('--set', w.key + '=' + state.values[w.key]);
  if (r.ramp) a.push('--ramp', r.ramp);
  const m = r.mapping || {};
  if (m.offset) a.push('--offset', m.offset.map(short).join(','));
  if (m.scale) a.push('--scale', m.scale.map(short).join(','));
  if (m.rotate) a.push('--rotate', m.rotate.map(short).join(','));
  for (const hook of hooks.args) hook(a);
  const o = r.outputs[0];
  if (o.kind === 'normal') a.push('-o', 'intensity.png', '--normal-map', output);
  else if (o.kind === 'mask') a.push('--mask', o.layer + '=' + output);
  else if (channelFlags[o.kind]) a.push(channelFlags[o.kind], output);
  else a.push('-o', output);
  return a;
}

// The command of the image on screen: it has rendered, so it works.
function showCommand(args, r) {
  const el = $('command');
  el.textContent = 'texhost ' + args.map(quote).join(' ');
  el.dataset.args = JSON.stringify(args);
  $('recipe').textContent = JSON.stringify(r, null, 1);
  $('recipe-box').hidden = !args.includes('--recipe');
}

// --- the preview ---

let sent = 0;              // number of the newest request
let shown = 0;             // number of the request whose image is on screen
let inflight = null;       // {n, started, controller}
let pending = false;       // a change came while a request was in flight
let timer = 0;             // a change waiting for its debounce; 0 when none

// A change: rendered once every field holds a value its widget takes; until
// then the last good image, its command and its URL stay.
function changed() {
  syncLayer();
  clearTimeout(timer);
  timer = 0;
  const bad = invalidFields();
  if (bad.length) {
    message('not rendered: ' + bad.join('; '));
    return;
  }
  timer = setTimeout(request, 15);
}

// Sends the newest state. A request that is still young is left to finish
// and the newest state follows it at once; an older one is abandoned, and
// the server stops its render.
function request() {
  timer = 0;
  if (inflight && performance.now() - inflight.started < 120) {
    pending = true;
    return;
  }
  if (inflight) inflight.controller.abort();
  pending = false;
  const n = ++sent;
  const controller = new AbortController();
  const r = recipeOf(state.view, state.size);
  const args = commandArgs('preview.png', r), hash = '#' + query().toString();
  const started = performance.now();
  inflight = { n, started, controller };
  fetch('/api/render?preview=1&session=' + session,
    { method: 'POST', body: JSON.stringify(r), signal: controller.signal })
    .then(async (res) => {
      if (res.status === 409) return;                 // superseded
      if (!res.ok) throw new Error(await res.text());
      const blob = await res.blob();
      if (n < shown) return;                          // a newer image is on screen
      show(n, blob, res.headers, performance.now() - started, args, r, hash);
    })
    .catch((e) => {
      if (e.name === 'AbortError' || n !== sent) return;
      message(e.message);
      markField(e.message);
    })
    .finally(() => {
      if (inflight && inflight.n === n) inflight = null;
      if (pending && !inflight) request();
    });
}

function show(n, blob, headers, ms, args, r, hash) {
  shown = n;
  const img = $('preview');
  const old = img.src;
  img.src = URL.createObjectURL(blob);
  img.dataset.request = String(n);
  img.dataset.args = JSON.stringify(args);
  img.dataset.recipe = JSON.stringify(r);
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  showCommand(args, r);
  if (location.hash !== hash) history.replaceState(null, '', hash);
  const seconds = +headers.get('X-Render-Seconds');
  const samples = +headers.get('X-Render-Samples');
  const size = (headers.get('X-Image-Size') || '').replace('x', ' × ');
  const rate = seconds > 0 ? (samples / seconds / 1e6).toFixed(1) + ' M samples/s' : '';
  $('stats').textContent = `render ${(seconds * 1000).toFixed(1)} ms (request ${ms.toFixed(0)} ms) · ` +
    `${rate} · ${size} · ${headers.get('X-Render-Threads')} threads`;
  if (n === sent) message('');
}

function message(text) { $('message').textContent = text.trim(); }

// --- small helpers of the other files ---

function option(select, value, text, disabled) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  o.disabled = !!disabled;
  select.appendChild(o);
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// --- the view ---

function showView() {
  const sub = $('stype');
  sub.textContent = '';
  if (plugin.subtypes.length) plugin.subtypes.forEach((s) => option(sub, s, s));
  else option(sub, '', '(none)');
  sub.disabled = !plugin.subtypes.length;
  sub.value = state.stype;
  if (!hasView(state.shape, state.view)) state.view = 'lit';
  $('shape').value = state.shape;
  for (const o of $('view').options) o.disabled = !hasView(state.shape, o.value);
  $('view').value = state.view;
  $('size').value = String(state.size);
  $('footprint').checked = state.footprint;
  $('footprint').disabled = state.shape !== 'plane' || state.view === 'shaded';
  $('z').value = short(state.center[2]);
}

function choosePlugin(entry) {
  plugin = entry;
  state.plugin = entry.id;
  state.stype = entry.subtypes.length ? entry.subtypes[0] : '';
  state.values = defaults();
  $('plugin').value = entry.id;
  const presets = $('preset');
  presets.textContent = '';
  option(presets, '', entry.presets.length ? '(defaults)' : '(none)');
  entry.presets.forEach((p) => option(presets, p.name, p.name.replace(/_/g, ' ')));
  buildControls();
}

function refresh() {
  showView();
  showValues(null);
  showLayers();
  changed();
}

function applyPreset(name) {
  const p = plugin.presets.find((x) => x.name === name);
  state.values = p ? Object.assign(defaults(), p.values) : defaults();
  if (p && p.subtype) state.stype = p.subtype;
  if (p && p.shape) state.shape = p.shape;
  refresh();
  $('preset').value = p ? name : '';
}

// --- zoom, pan and z ---

function pixelSize() { return state.extent / state.size; }

// Image pixel under a pointer event.
function imagePoint(e) {
  const img = $('preview');
  const r = img.getBoundingClientRect();
  return [(e.clientX - r.left) * state.size / r.width, (e.clientY - r.top) * state.size / r.height];
}

function zoom(e) {
  e.preventDefault();
  const f = Math.exp(Math.max(-1, Math.min(1, e.deltaY * 0.002)));
  if (state.shape !== 'sphere') {
    // Keep the texture point under the pointer where it is.
    const [px, py] = imagePoint(e);
    const ps = pixelSize(), half = state.size / 2;
    const tx = state.center[0] + (px - half) * ps, ty = state.center[1] + (half - py) * ps;
    state.extent *= f;
    const ps2 = pixelSize();
    state.center[0] = tx - (px - half) * ps2;
    state.center[1] = ty - (half - py) * ps2;
  } else {
    state.extent *= f;
  }
  state.extent = +short(state.extent);
  state.center = state.center.map((c) => +short(c));
  changed();
}

function pan() {
  const img = $('preview');
  let last = null;
  img.addEventListener('pointerdown', (e) => {
    last = imagePoint(e);
    img.setPointerCapture(e.pointerId);
    img.classList.add('dragging');
  });
  img.addEventListener('pointermove', (e) => {
    if (!last) return;
    const p = imagePoint(e), ps = pixelSize();
    state.center[0] = +short(state.center[0] - (p[0] - last[0]) * ps);
    state.center[1] = +short(state.center[1] + (p[1] - last[1]) * ps);
    last = p;
    changed();
  });
  const end = () => { last = null; img.classList.remove('dragging'); };
  img.addEventListener('pointerup', end);
  img.addEventListener('pointercancel', end);
}

function stepZ(sign) {
  state.center[2] = +short(state.center[2] + sign * state.extent / 16);
  $('z').value = short(state.center[2]);
  changed();
}

// --- start ---

function wire() {
  $('plugin').addEventListener('change', () => {
    choosePlugin(plugins.find((p) => p.id === $('plugin').value));
    pluginChosen();
    refresh();
  });
  $('stype').addEventListener('change', () => { state.stype = $('stype').value; changed(); });
  $('preset').addEventListener('change', () => applyPreset($('preset').value));
  $('reset').addEventListener('click', () => applyPreset(''));
  $('shape').addEventListener('change', () => { state.shape = $('shape').value; refresh(); });
  $('view').addEventListener('change', () => { state.view = $('view').value; refresh(); });
  $('size').addEventListener('change', () => { state.size = +$('size').value; changed(); });
  $('footprint').addEventListener('change', () => { state.footprint = $('footprint').checked; changed(); });
  $('z').addEventListener('input', () => {
    if (Number.isFinite(+$('z').value) && $('z').value !== '') { state.center[2] = +$('z').value; changed(); }
  });
  $('z-down').addEventListener('click', () => stepZ(-1));
  $('z-up').addEventListener('click', () => stepZ(1));
  $('reset-view').addEventListener('click', () => { state.extent = 4; state.center = [0, 0, 0]; refresh(); });
  $('preview').addEventListener('wheel', zoom, { passive: false });
  pan();
  window.addEventListener('hashchange', () => {
    if (location.hash !== '#' + query().toString() && readUrl()) refresh();
  });
}

async function start() {
  const r = await fetch('/api/plugins');
  const data = await r.json();
  plugins = data.plugins;
  limits = data.limits;
  namedRamps = data.ramps || [];
  plugins.forEach((p) => option($('plugin'), p.id, p.hints ? p.hints.display : p.name));
  views.forEach(([v, text]) => option($('view'), v, text));
  wire();
  for (const hook of hooks.start) hook();
  if (!readUrl()) {
    choosePlugin(plugins[0]);
    pluginChosen();
  }
  refresh();
}

// Every script of the page is in by now; the features have hooked in.
document.addEventListener('DOMContentLoaded', () => start().catch((e) => message(String(e))));
