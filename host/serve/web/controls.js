// The chosen layer's widgets, as the host builds them from the plug-in's
// widget table, with the host's hints: a logarithmic slider for a wide
// range, a menu for an option with named choices ("Bevel Type"), help as
// the tip. A value out of range marks its field and is not rendered.
'use strict';

const invalid = new Set();   // keys of fields whose text the widget does not take

function hintOf(w) {
  const h = plugin && plugin.hints && plugin.hints.widgets;
  return (h && h[w.key]) || {};
}

// Slider positions 0..1000, linear or logarithmic over the widget's range.
const sliderSteps = 1000;

function logLow(w, hint) {
  return +w.min > 0 ? +w.min : Math.max(hint.low || +w.max / 1e4, 1e-12);
}

function positionOf(w, value) {
  const min = +w.min, max = +w.max, v = +value, hint = hintOf(w);
  if (!(max > min)) return 0;
  if (hint.scale === 'log' && w.kind === 'float') {
    const low = logLow(w, hint);
    if (v <= low) return v <= min ? 0 : 1;
    return Math.round(sliderSteps * Math.log(v / low) / Math.log(max / low));
  }
  return Math.round(sliderSteps * (v - min) / (max - min));
}

// The value of a slider position, rounded to a step that suits the range there.
function valueAt(w, pos) {
  const min = +w.min, max = +w.max, hint = hintOf(w), t = pos / sliderSteps;
  let v;
  if (hint.scale === 'log' && w.kind === 'float') {
    const low = logLow(w, hint);
    v = pos <= 0 ? min : low * Math.pow(max / low, t);
  } else {
    v = min + (max - min) * t;
  }
  if (w.kind !== 'float') return String(Math.round(v));
  const span = hint.scale === 'log' ? v : max - min;
  const q = Math.pow(10, Math.floor(Math.log10(span / 1000 || 1)));
  v = Math.min(max, Math.max(min, Math.round(v / q) * q));
  return short(v.toFixed(Math.max(0, -Math.log10(q))));
}

function mark(e, w) {
  e.dataset.label = w.label;
  e.dataset.key = w.key;
  e.dataset.index = String(w.index);
  const tip = w.tip || hintOf(w).help;
  if (tip) e.title = tip;
  return e;
}

function numberBox(w) {
  const number = mark(el('input'), w);
  number.type = 'number';
  number.min = w.min;
  number.max = w.max;
  number.step = w.kind === 'int' ? '1' : 'any';
  number.addEventListener('input', () => setValue(w, number.value, number));
  return number;
}

// One row per widget, as the host builds them from the widget table.
function buildControls() {
  const box = $('controls');
  box.textContent = '';
  invalid.clear();
  for (const w of plugin.widgets) {
    if (w.kind === 'label') {
      box.appendChild(mark(el('div', 'caption', w.label.trim()), w));
      continue;
    }
    const hint = hintOf(w);
    const row = el('div', 'widget ' + w.kind);
    const name = el('span', 'name', w.label.trim() ? w.label : w.key);
    const tip = w.tip || hint.help;
    if (tip) name.title = row.title = tip;
    row.appendChild(name);
    if (w.kind === 'toggle') {
      const c = mark(el('input'), w);
      c.type = 'checkbox';
      c.addEventListener('change', () => setValue(w, c.checked ? '1' : '0', c));
      row.appendChild(c);
    } else if (hint.choices) {
      // An option number with named choices: a menu, and its number beside.
      const menu = mark(el('select'), w);
      hint.choices.forEach((c) => option(menu, String(c.value), c.name));
      menu.addEventListener('change', () => setValue(w, menu.value, menu));
      row.appendChild(menu);
      row.appendChild(numberBox(w));
    } else {
      const slider = mark(el('input'), w);
      slider.type = 'range';
      slider.min = '0';
      slider.max = String(sliderSteps);
      slider.step = '1';
      if (hint.scale) slider.dataset.scale = hint.scale;
      slider.addEventListener('input', () => setValue(w, valueAt(w, +slider.value), slider));
      row.appendChild(slider);
      row.appendChild(numberBox(w));
    }
    $('controls').appendChild(row);
  }
}

// Shows the state in every control, except the one the user is moving.
function showValues(except) {
  for (const c of document.querySelectorAll('#controls input, #controls select')) {
    if (c === except) continue;
    const v = state.values[c.dataset.key];
    const w = plugin.widgets[+c.dataset.index];
    if (c.type === 'checkbox') c.checked = +v !== 0;
    else if (c.type === 'range') c.value = String(positionOf(w, v));
    else c.value = v;
    c.classList.toggle('invalid', invalid.has(c.dataset.key));
  }
}

function valid(w, text) {
  const n = +text;
  return String(text).trim() !== '' && Number.isFinite(n) && n >= +w.min && n <= +w.max &&
    (w.kind === 'float' || Number.isInteger(n));
}

function setValue(w, text, from) {
  state.values[w.key] = text;
  if (valid(w, text)) invalid.delete(w.key);
  else invalid.add(w.key);
  showValues(from);
  from.classList.toggle('invalid', invalid.has(w.key));
  $('preset').value = '';
  changed();
}

// What keeps the page from rendering: each field whose text its widget does not take.
function invalidFields() {
  const out = [];
  for (const key of invalid) {
    const w = widgets().find((x) => x.key === key);
    if (w) out.push(`"${w.key}" needs ${w.kind === 'float' ? 'a number' : 'a whole number'} from ${w.min} to ${w.max}`);
  }
  return out.concat(layerProblems());
}

// A refusal of the server names its field: "params: "Noise Size" = 5 is out
// of range", or the layer's "material.layers[1].params: ...". Mark it.
function markField(text) {
  const m = /params[^"]*"([^"]+)"/.exec(text);
  if (!m) return;
  for (const c of document.querySelectorAll('#controls [data-key]'))
    if (c.dataset.key.toLowerCase() === m[1].toLowerCase()) c.classList.add('invalid');
}
