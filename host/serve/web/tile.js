// The tile switch of the page: a tileable image with its join method and
// band width, a 2 x 2 repeat view of the tile, and exports that tile too
// (they take the same recipe). Hooks into app.js through `hooks`.
'use strict';

const tile = { on: false, method: '', band: 0, repeat: false };

// Tiles are made on the plane, in its intensity or normal-map view.
function tileApplies() { return tile.on && state.shape === 'plane' && state.view !== 'shaded'; }

hooks.query.push((q) => {
  if (!tileApplies()) return;
  q.set('tileable', '1');
  if (tile.method) q.set('seamless_method', tile.method);
  if (tile.band) q.set('seamless_band', String(tile.band));
});

hooks.recipe.push((r) => {
  if (!tileApplies()) return;
  r.options = Object.assign(r.options || {}, { tileable: true });
  const t = {};
  if (tile.method) t.method = tile.method;
  if (tile.band) t.band = tile.band;
  if (Object.keys(t).length) r.seamless = t;
});

hooks.args.push((a) => {
  if (!tileApplies()) return;
  a.push('--tileable');
  if (tile.method) a.push('--seamless-method', tile.method);
  if (tile.band) a.push('--seamless-band', String(tile.band));
});

hooks.url.push((q) => {
  tile.on = q.get('tileable') === '1';
  tile.method = q.get('seamless_method') || q.get('tile_method') || '';
  tile.band = Math.max(0, Math.round(+(q.get('seamless_band') || q.get('tile_band')) || 0));
  showTile();
});

function showTile() {
  $('tileable').checked = tile.on;
  $('seamless-method').value = tile.method;
  $('seamless-band').value = tile.band ? String(tile.band) : '';
  $('tile-repeat').checked = tile.repeat;
  const usable = state.shape === 'plane' && state.view !== 'shaded';
  for (const id of ['tileable', 'seamless-method', 'seamless-band', 'tile-repeat']) $(id).disabled = !usable;
  drawRepeat();
}

// The 2 x 2 view: the image on screen drawn four times at half its size.
function drawRepeat() {
  const img = $('preview'), canvas = $('repeat');
  const on = tile.repeat && img.complete && img.naturalWidth > 0;
  canvas.hidden = !on;
  img.hidden = on || !$('loop').hidden;
  if (!on) return;
  const w = img.naturalWidth, h = img.naturalHeight;
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  for (let y = 0; y < 2; y++)
    for (let x = 0; x < 2; x++) g.drawImage(img, x * w / 2, y * h / 2, w / 2, h / 2);
  canvas.dataset.source = img.dataset.request || '';
}

function buildTileBar() {
  const bar = $('tile-bar');
  bar.innerHTML = `
    <label title="An image that repeats without a seam: the plain render, its border band joined to the texture beyond the opposite edge">
      <input type="checkbox" id="tileable"> tileable</label>
    <label title="How the border joins the opposite edge">join <select id="seamless-method">
      <option value="">default for the texture</option>
      <option value="histogram">histogram-preserving blend</option>
      <option value="variance">variance-preserving blend</option>
      <option value="cut">optimal cut</option>
      <option value="linear">linear (whole image, four points)</option>
    </select></label>
    <label title="Width of the joined border in pixels; empty: a sixteenth of the side">band
      <input type="number" id="seamless-band" min="1" step="1" placeholder="auto"></label>
    <label title="Show the tile laid 2 × 2, to look for seams"><input type="checkbox" id="tile-repeat"> 2 × 2</label>`;
  $('tileable').addEventListener('change', () => { tile.on = $('tileable').checked; changed(); });
  $('seamless-method').addEventListener('change', () => { tile.method = $('seamless-method').value; changed(); });
  $('seamless-band').addEventListener('change', () => {
    const v = Math.round(+$('seamless-band').value);
    tile.band = Number.isFinite(v) && v > 0 ? v : 0;
    $('seamless-band').value = tile.band ? String(tile.band) : '';
    changed();
  });
  $('tile-repeat').addEventListener('change', () => { tile.repeat = $('tile-repeat').checked; drawRepeat(); });
  $('preview').addEventListener('load', drawRepeat);
  for (const id of ['shape', 'view']) $(id).addEventListener('change', showTile);
  showTile();
}

buildTileBar();
