// Exports: the view on screen or every channel of the material at the
// export size (the files texhost render writes, byte for byte), the recipe
// itself, and the chosen layer's parameter file.
'use strict';

function saveBlob(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function exportSize() {
  const n = Math.round(+$('export-size').value);
  const max = Math.min(limits.max_side || 16384, Math.floor(Math.sqrt(limits.max_pixels || 1 << 26)));
  return Math.max(1, Math.min(max, n || 1));
}

// One channel at the export size, as the command line writes it.
async function exportView(view) {
  const size = exportSize();
  $('export-size').value = String(size);
  const r = recipeOf(view, size);
  if ($('export-bits').value === '16' && view !== 'normal') r.outputs[0].bits = 16;
  const name = `${currentLayer().name.replace(/\W+/g, '_')}_${view}.png`;
  const res = await fetch('/api/render?session=' + session + '&download=' + name,
    { method: 'POST', body: JSON.stringify(r) });
  if (!res.ok) {
    message(await res.text());
    return;
  }
  saveBlob(await res.blob(), name);
}

async function exportChannels() {
  const channels = state.shape === 'plane'
    ? ['albedo', 'normal', 'height', 'roughness', 'mask', 'lit'] : ['lit'];
  for (const v of channels) await exportView(v);
}

function exportRecipe() {
  const r = recipeOf(state.view, exportSize());
  saveBlob(new Blob([JSON.stringify(r, null, 2) + '\n'], { type: 'application/json' }), 'look.json');
}

function exportParams() {
  const q = new URLSearchParams({ plugin: state.plugin, download: state.plugin + '.txt' });
  for (const w of widgets()) if (!isDefault(w)) q.set('p.' + w.key, state.values[w.key]);
  const a = document.createElement('a');
  a.href = '/api/params?' + q.toString();
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function loadParams(file) {
  const text = await file.text();
  const r = await fetch('/api/params?plugin=' + encodeURIComponent(state.plugin), { method: 'POST', body: text });
  if (!r.ok) {
    message(await r.text());
    return;
  }
  state.values = Object.assign(defaults(), (await r.json()).values);
  invalid.clear();
  $('preset').value = '';
  refresh();
}

function wireExports() {
  $('export-png').addEventListener('click', () => exportView(state.view));
  $('export-channels').addEventListener('click', exportChannels);
  $('export-recipe').addEventListener('click', exportRecipe);
  $('export-params').addEventListener('click', exportParams);
  $('load-params').addEventListener('change', (e) => {
    if (e.target.files.length) loadParams(e.target.files[0]);
    e.target.value = '';
  });
}

hooks.start.push(wireExports);
