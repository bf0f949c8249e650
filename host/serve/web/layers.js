// The material of the page: a base colour and layers, each a texture with
// its mapping, paint (gray, a ramp or one colour), blend mode, factor, mask
// and channels. The chosen layer's texture is the one the header and the
// widgets show (`state`); one plain layer is a texture's own recipe, more
// make a material (docs/materials.md).
'use strict';

const blendModes = ['mix', 'multiply', 'add', 'subtract', 'screen', 'overlay', 'lighten', 'darken'];
const channelNames = ['color', 'bump', 'height', 'roughness'];
const material = { base: '#808080', roughness: 0.8 };
const layers = [];
let chosen = 0;

function identityMapping() { return { offset: [0, 0, 0], scale: [1, 1, 1], rotate: [0, 0, 0] }; }

function newLayer(entry) {
  const n = layers.length + 1;
  let name = 'layer ' + n;
  for (let k = n; layers.some((l) => l.name === name); k++) name = 'layer ' + (k + 1);
  const ramp = entry.hints && entry.hints.ramp;
  return {
    name, plugin: entry.id, stype: entry.subtypes.length ? entry.subtypes[0] : '', values: null,
    mapping: identityMapping(), paint: ramp ? 'ramp' : 'gray', ramp: namedRamp(ramp),
    colour: '#ffffff', alpha: 1, blend: 'mix', factor: 1, mask: '', maskInvert: false,
    channels: ['color', 'bump', 'height'], height: [0, 1], roughness: [0, 1],
  };
}

function currentLayer() { return layers[chosen]; }

// The state of the header and the widgets written into the chosen layer.
function syncLayer() {
  const l = currentLayer();
  if (!l) return;
  l.plugin = state.plugin;
  l.stype = state.stype;
  l.values = state.values;
}

// A new plug-in for the chosen layer: its own ramp, its defaults.
function pluginChosen() {
  if (!layers.length) layers.push(newLayer(plugin));
  const l = currentLayer();
  const ramp = plugin.hints && plugin.hints.ramp;
  if (l.paint !== 'colour') {
    l.paint = ramp ? 'ramp' : 'gray';
    l.ramp = namedRamp(ramp);
  }
  syncLayer();
}

function chooseLayer(i) {
  syncLayer();
  chosen = i;
  const l = currentLayer();
  choosePlugin(plugins.find((p) => p.id === l.plugin));
  state.stype = l.stype;
  if (l.values) state.values = l.values;
  refresh();
}

// A layer as the recipe's "material.layers" holds it.
function layerJson(l, entry) {
  const j = { name: l.name, plugin: l.plugin };
  if (entry.subtypes.length) j.subtype = l.stype;
  const params = {};
  for (const w of entry.widgets)
    if (w.kind !== 'label' && l.values && parseFloat(l.values[w.key]) !== parseFloat(w.default))
      params[w.key] = l.values[w.key];
  if (Object.keys(params).length) j.params = params;
  const m = mappingJson(l.mapping);
  if (m) j.mapping = m;
  if (l.paint === 'ramp') j.ramp = rampJson(l.ramp);
  if (l.paint === 'colour') j.color = colourWithAlpha(l.colour, l.alpha);
  if (l.blend !== 'mix') j.blend = l.blend;
  if (l.factor !== 1) j.factor = l.factor;
  if (l.mask) j.mask = l.maskInvert ? { layer: l.mask, invert: true } : l.mask;
  if (l.channels.join() !== 'color,bump,height') j.channels = l.channels.slice();
  if (l.height[0] !== 0 || l.height[1] !== 1) j.height = l.height.slice();
  if (l.roughness[0] !== 0 || l.roughness[1] !== 1) j.roughness = l.roughness.slice();
  return j;
}

function mappingJson(m) {
  const j = {};
  if (m.offset.some((v) => v !== 0)) j.offset = m.offset.slice();
  if (m.scale.some((v) => v !== 1)) j.scale = m.scale.slice();
  if (m.rotate.some((v) => v !== 0)) j.rotate = m.rotate.slice();
  return Object.keys(j).length ? j : null;
}

function colourWithAlpha(hex, alpha) {
  return alpha >= 1 ? hex : hex + Math.round(alpha * 255).toString(16).padStart(2, '0');
}

// Whether one layer says no more than a texture's own recipe can.
function plainLayer(l) {
  return l.paint !== 'colour' && l.blend === 'mix' && l.factor === 1 && !l.mask &&
    l.channels.join() === 'color,bump,height' && l.height.join() === '0,1' && l.roughness.join() === '0,1';
}

// The recipe's texture fields, or its material.
function materialFields() {
  syncLayer();
  const plainBase = material.base === '#808080' && material.roughness === 0.8;
  if (layers.length === 1 && plainLayer(layers[0]) && plainBase) {
    const l = layers[0];
    const f = { plugin: l.plugin };
    if (plugin.subtypes.length) f.subtype = l.stype;
    const params = {};
    for (const w of widgets()) if (!isDefault(w)) params[w.key] = state.values[w.key];
    if (Object.keys(params).length) f.params = params;
    const m = mappingJson(l.mapping);
    if (m) f.mapping = m;
    if (l.paint === 'ramp') f.ramp = rampJson(l.ramp);
    return f;
  }
  const m = { layers: layers.map((l) => layerJson(l, plugins.find((p) => p.id === l.plugin))) };
  if (material.base !== '#808080') m.base = material.base;
  if (material.roughness !== 0.8) m.roughness = material.roughness;
  return { material: m };
}

// What keeps the layers from rendering, each a line.
function layerProblems() {
  const out = [];
  const names = new Set();
  for (const l of layers) {
    if (!l.name.trim()) out.push('a layer needs a name');
    else if (names.has(l.name)) out.push(`two layers are named "${l.name}"`);
    names.add(l.name);
    if (l.mask && !layers.some((o) => o !== l && o.name === l.mask))
      out.push(`the mask of "${l.name}" names no other layer`);
  }
  return out;
}

// --- the list ---

// The chosen mark, the name, the kind and the buttons of a layer.
function layerHead(l, i) {
  const pick = el('input');
  pick.type = 'radio';
  pick.name = 'layer';
  pick.checked = i === chosen;
  pick.title = 'Show this layer\'s texture, ramp and mapping';
  pick.addEventListener('change', () => chooseLayer(i));
  const name = el('input', 'layer-name');
  name.value = l.name;
  name.addEventListener('change', () => {
    for (const o of layers) if (o.mask === l.name) o.mask = name.value;
    l.name = name.value;
    showLayers();
    changed();
  });
  const entry = plugins.find((p) => p.id === l.plugin);
  const kind = el('span', 'layer-kind', entry.hints ? entry.hints.display : entry.name);
  const buttons = el('span', 'layer-buttons');
  for (const [text, title, act, off] of [
    ['↑', 'Earlier (below)', () => moveLayer(i, -1), i === 0],
    ['↓', 'Later (on top)', () => moveLayer(i, 1), i === layers.length - 1],
    ['✕', 'Remove the layer', () => removeLayer(i), layers.length === 1]]) {
    const b = el('button', '', text);
    b.type = 'button';
    b.title = title;
    b.disabled = off;
    b.addEventListener('click', act);
    buttons.appendChild(b);
  }
  return [pick, name, kind, buttons];
}

// How a layer is mixed in: blend mode, factor, mask.
function layerMix(l) {
  const blend = el('select', 'layer-blend');
  blendModes.forEach((b) => option(blend, b, b));
  blend.value = l.blend;
  blend.addEventListener('change', () => { l.blend = blend.value; changed(); });
  const factor = el('input', 'layer-factor');
  Object.assign(factor, { type: 'range', min: '0', max: '1', step: '0.01', value: String(l.factor) });
  factor.title = 'Factor: how much of the layer is mixed in';
  factor.addEventListener('input', () => { l.factor = +factor.value; changed(); });
  const mask = el('select', 'layer-mask');
  option(mask, '', 'no mask');
  layers.forEach((o) => { if (o !== l) option(mask, o.name, 'mask: ' + o.name); });
  mask.value = l.mask;
  mask.addEventListener('change', () => { l.mask = mask.value; changed(); });
  const invert = el('label', 'layer-invert');
  const inv = el('input');
  inv.type = 'checkbox';
  inv.checked = l.maskInvert;
  inv.addEventListener('change', () => { l.maskInvert = inv.checked; changed(); });
  invert.append(inv, ' invert');
  return [blend, factor, mask, invert];
}

// The channels a layer paints.
function layerChannels(l) {
  const channels = el('span', 'layer-channels');
  for (const c of channelNames) {
    const lab = el('label');
    const box = el('input');
    box.type = 'checkbox';
    box.dataset.channel = c;
    box.checked = l.channels.includes(c);
    box.addEventListener('change', () => {
      l.channels = channelNames.filter((n) => n === c ? box.checked : l.channels.includes(n));
      changed();
    });
    lab.append(box, ' ' + c);
    channels.appendChild(lab);
  }
  return channels;
}

function layerRow(l, i) {
  const row = el('div', 'layer' + (i === chosen ? ' chosen' : ''));
  row.dataset.layer = String(i);
  row.append(...layerHead(l, i), ...layerMix(l), layerChannels(l));
  return row;
}

function showLayers() {
  const box = $('layer-list');
  box.textContent = '';
  layers.forEach((l, i) => box.appendChild(layerRow(l, i)));
  $('base-colour').value = material.base;
  $('base-roughness').value = String(material.roughness);
  showRamp();
  showMapping();
}

function addLayer() {
  syncLayer();
  const entry = plugins.find((p) => p.id === $('add-plugin').value) || plugins[0];
  const l = newLayer(entry);
  if (layers.length) {
    l.blend = 'multiply';
    l.factor = 0.5;
    l.channels = ['color'];
  }
  layers.push(l);
  chooseLayer(layers.length - 1);
}

function removeLayer(i) {
  const gone = layers.splice(i, 1)[0];
  for (const l of layers) if (l.mask === gone.name) l.mask = '';
  chosen = Math.min(chosen, layers.length - 1);
  chooseLayer(chosen);
}

function moveLayer(i, by) {
  syncLayer();
  const [l] = layers.splice(i, 1);
  layers.splice(i + by, 0, l);
  if (chosen === i) chosen = i + by;
  else if (chosen === i + by) chosen = i;
  showLayers();
  changed();
}

// --- the URL: more than a texture's own recipe goes in as JSON ---

hooks.query.push((q) => {
  syncLayer();
  const l = layers[0];
  if (!l) return;
  if (layers.length === 1 && plainLayer(l) && material.base === '#808080' && material.roughness === 0.8) {
    if (l.paint === 'ramp') q.set('ramp', JSON.stringify(rampJson(l.ramp)));
    else q.set('ramp', '');
    const m = mappingJson(l.mapping);
    if (m) q.set('mapping', JSON.stringify(m));
    return;
  }
  q.set('layers', JSON.stringify({ material, layers, chosen }));
});

hooks.url.push((q) => {
  if (q.has('layers')) {
    try {
      const saved = JSON.parse(q.get('layers'));
      Object.assign(material, saved.material);
      layers.splice(0, layers.length, ...saved.layers);
      chosen = Math.min(saved.chosen || 0, layers.length - 1);
      const l = currentLayer();
      choosePlugin(plugins.find((p) => p.id === l.plugin) || plugins[0]);
      state.stype = l.stype;
      if (l.values) state.values = l.values;
      return;
    } catch (e) {
      message('the link\'s layers cannot be read: ' + e.message);
    }
  }
  layers.splice(0, layers.length);
  layers.push(newLayer(plugin));
  chosen = 0;
  const l = layers[0];
  if (q.has('ramp')) {
    const r = q.get('ramp');
    l.paint = r ? 'ramp' : 'gray';
    if (r) l.ramp = rampFromJson(JSON.parse(r));
  }
  if (q.has('mapping')) Object.assign(l.mapping, JSON.parse(q.get('mapping')));
  syncLayer();
});

function wireLayers() {
  plugins.forEach((p) => option($('add-plugin'), p.id, p.hints ? p.hints.display : p.name));
  $('add-layer').addEventListener('click', addLayer);
  $('base-colour').addEventListener('input', () => { material.base = $('base-colour').value; changed(); });
  $('base-roughness').addEventListener('input', () => { material.roughness = +$('base-roughness').value; changed(); });
}

hooks.start.push(wireLayers);
