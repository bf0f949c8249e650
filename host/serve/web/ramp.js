// The ramp editor of the chosen layer: its paint (the intensity as gray, a
// ramp, or one colour), the built-in ramps as presets, and the ramp's stops
// on a bar: drag a stop to move it, click the bar to add one, pick its
// colour and alpha, remove it. The bar shows the ramp as texhost paints it:
// stops are sRGB colours, mixed in linear light (docs/materials.md).
'use strict';

let chosenStop = 0;

// "#rrggbb", "#rrggbbaa" or [r, g, b(, a)] to {hex, alpha}.
function colourParts(c) {
  if (typeof c === 'string') {
    const h = c.length === 4 ? '#' + [...c.slice(1)].map((d) => d + d).join('') : c;
    return { hex: h.slice(0, 7).toLowerCase(), alpha: h.length === 9 ? parseInt(h.slice(7), 16) / 255 : 1 };
  }
  const hex = '#' + c.slice(0, 3).map((v) => Math.round(v * 255).toString(16).padStart(2, '0')).join('');
  return { hex, alpha: c.length > 3 ? c[3] : 1 };
}

// A ramp as the editor holds it: {name, interpolation, stops: [[pos, hex, alpha]]}.
function rampFromJson(j) {
  if (typeof j === 'string') return namedRamp(j);
  return {
    name: '', interpolation: j.interpolation || 'linear',
    stops: (j.stops || [[0, '#000000'], [1, '#ffffff']]).map(([p, c]) => {
      const parts = colourParts(c);
      return [p, parts.hex, parts.alpha];
    }),
  };
}

function namedRamp(name) {
  const r = namedRamps.find((x) => x.name === name);
  if (!r) return { name: '', interpolation: 'linear', stops: [[0, '#000000', 1], [1, '#ffffff', 1]] };
  return Object.assign(rampFromJson(r.ramp), { name });
}

// A built-in ramp by its name while it is as shipped; else the whole ramp.
function rampJson(r) {
  if (r.name) return r.name;
  return { interpolation: r.interpolation, stops: r.stops.map(([p, hex, a]) => [p, colourWithAlpha(hex, a)]) };
}

// --- the ramp as texhost paints it, for the bar ---

const toLinear = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
const toSrgb = (v) => (v <= 0.0031308 ? v * 12.92 : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);

function linearStop([p, hex, a]) {
  const c = [1, 3, 5].map((i) => toLinear(parseInt(hex.slice(i, i + 2), 16) / 255));
  return [p, [...c, a]];
}

function rampAt(r, t) {
  const s = r.stops.map(linearStop).sort((a, b) => a[0] - b[0]);
  if (t < s[0][0]) return s[0][1];
  let i = 0;
  while (i + 1 < s.length && s[i + 1][0] <= t) i++;
  if (i + 1 === s.length) return s[i][1];
  const u = (t - s[i][0]) / (s[i + 1][0] - s[i][0]);
  const a = s[i][1], b = s[i + 1][1];
  const mix = (w) => a.map((v, k) => v + (b[k] - v) * w);
  if (r.interpolation === 'constant') return a;
  if (r.interpolation === 'smoothstep') return mix(u * u * (3 - 2 * u));
  if (r.interpolation === 'linear') return mix(u);
  const p0 = s[Math.max(i - 1, 0)][1], p3 = s[Math.min(i + 2, s.length - 1)][1];
  return a.map((p1, k) => {
    const x = p0[k], p2 = b[k], y = p3[k];
    const v = 0.5 * (2 * p1 + (p2 - x) * u + (2 * x - 5 * p1 + 4 * p2 - y) * u * u +
      (3 * p1 - x - 3 * p2 + y) * u * u * u);
    return Math.min(1, Math.max(0, v));
  });
}

function hexOf(linear) {
  return '#' + linear.slice(0, 3).map((v) => Math.round(toSrgb(v) * 255).toString(16).padStart(2, '0')).join('');
}

function drawRamp(r) {
  const canvas = $('ramp-canvas'), g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  for (let x = 0; x < w; x++) {
    const c = rampAt(r, x / (w - 1));
    for (let y = 0; y < h; y += h / 2) {
      const checker = ((x >> 3) + (y / (h / 2))) % 2 ? 0.55 : 0.35;
      const mixed = [0, 1, 2].map((k) => c[k] * c[3] + toLinear(checker) * (1 - c[3]));
      g.fillStyle = hexOf(mixed);
      g.fillRect(x, y, 1, h / 2);
    }
  }
}

// --- the editor ---

function showRamp() {
  const l = currentLayer();
  if (!l) return;
  $('paint').value = l.paint;
  $('ramp-row').hidden = $('ramp-bar').hidden = $('stop-row').hidden = l.paint !== 'ramp';
  $('colour-row').hidden = l.paint !== 'colour';
  $('paint-colour').value = l.colour;
  $('paint-alpha').value = String(l.alpha);
  const presets = $('ramp-preset');
  presets.textContent = '';
  option(presets, '', l.ramp.name ? '(edited)' : '(your own)');
  const own = namedRamps.filter((r) => r.library === l.plugin), others = namedRamps.filter((r) => r.library !== l.plugin);
  own.concat(others).forEach((r) => option(presets, r.name, r.name.replace(/_/g, ' ')));
  presets.value = l.ramp.name;
  $('ramp-interp').value = l.ramp.interpolation;
  drawRamp(l.ramp);
  const box = $('ramp-stops');
  box.textContent = '';
  chosenStop = Math.min(chosenStop, l.ramp.stops.length - 1);
  l.ramp.stops.forEach(([p, hex], i) => {
    const handle = el('div', 'stop' + (i === chosenStop ? ' chosen' : ''));
    handle.style.left = (p * 100) + '%';
    handle.style.background = hex;
    handle.dataset.stop = String(i);
    handle.title = `${short(p)}: ${hex}`;
    dragStop(handle, i);
    box.appendChild(handle);
  });
  const s = l.ramp.stops[chosenStop];
  $('stop-colour').value = s[1];
  $('stop-alpha').value = String(s[2]);
  $('stop-pos').value = short(s[0]);
  $('stop-remove').disabled = l.ramp.stops.length < 2;
}

// The ramp changed by hand: no longer the built-in one of its name.
function rampEdited() {
  currentLayer().ramp.name = '';
  showRamp();
  changed();
}

function dragStop(handle, i) {
  handle.addEventListener('pointerdown', (e) => {
    e.stopPropagation();
    chosenStop = i;
    handle.setPointerCapture(e.pointerId);
    const bar = $('ramp-stops').getBoundingClientRect();
    // While dragging, only this handle moves: the others stay as they are.
    const move = (ev) => {
      const p = +Math.min(1, Math.max(0, (ev.clientX - bar.left) / bar.width)).toFixed(3);
      const r = currentLayer().ramp;
      r.stops[i][0] = p;
      r.name = '';
      handle.style.left = (p * 100) + '%';
      $('stop-pos').value = short(p);
      drawRamp(r);
      changed();
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      showRamp();
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    // The handle is chosen; the bar is not rebuilt under the pointer.
    for (const h of document.querySelectorAll('#ramp-stops .stop')) h.classList.toggle('chosen', h === handle);
    const s = currentLayer().ramp.stops[i];
    $('stop-colour').value = s[1];
    $('stop-alpha').value = String(s[2]);
    $('stop-pos').value = short(s[0]);
  });
}

function addStop(e) {
  const r = currentLayer().ramp;
  const bar = $('ramp-stops').getBoundingClientRect();
  const p = +Math.min(1, Math.max(0, (e.clientX - bar.left) / bar.width)).toFixed(3);
  const c = rampAt(r, p);
  r.stops.push([p, hexOf(c), +c[3].toFixed(3)]);
  chosenStop = r.stops.length - 1;
  rampEdited();
}

function wireRamp() {
  $('paint').addEventListener('change', () => {
    currentLayer().paint = $('paint').value;
    showRamp();
    changed();
  });
  $('ramp-preset').addEventListener('change', () => {
    if (!$('ramp-preset').value) return;
    currentLayer().ramp = namedRamp($('ramp-preset').value);
    chosenStop = 0;
    showRamp();
    changed();
  });
  $('ramp-interp').addEventListener('change', () => {
    currentLayer().ramp.interpolation = $('ramp-interp').value;
    rampEdited();
  });
  $('ramp-stops').addEventListener('pointerdown', addStop);
  $('stop-colour').addEventListener('input', () => {
    currentLayer().ramp.stops[chosenStop][1] = $('stop-colour').value;
    rampEdited();
  });
  $('stop-alpha').addEventListener('input', () => {
    currentLayer().ramp.stops[chosenStop][2] = +$('stop-alpha').value;
    rampEdited();
  });
  $('stop-pos').addEventListener('change', () => {
    const p = +$('stop-pos').value;
    if (!(p >= 0 && p <= 1)) {
      $('stop-pos').classList.add('invalid');
      return;
    }
    $('stop-pos').classList.remove('invalid');
    currentLayer().ramp.stops[chosenStop][0] = p;
    rampEdited();
  });
  $('stop-remove').addEventListener('click', () => {
    const r = currentLayer().ramp;
    if (r.stops.length < 2) return;
    r.stops.splice(chosenStop, 1);
    chosenStop = Math.max(0, chosenStop - 1);
    rampEdited();
  });
  $('paint-colour').addEventListener('input', () => { currentLayer().colour = $('paint-colour').value; changed(); });
  $('paint-alpha').addEventListener('input', () => { currentLayer().alpha = +$('paint-alpha').value; changed(); });
}

hooks.start.push(wireRamp);
