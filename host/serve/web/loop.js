// The loop preview: the frames of `texhost animate` for the page's state (a
// circle through the texture, so the last frame runs into the first),
// rendered at a small size through POST /api/render and played in a loop.
'use strict';

const loop = { frames: [], timer: 0, playing: false, token: 0 };

// The recipe of frame `k` of `count`: the page's state with an animation section.
function loopRecipe(k, count, size) {
  const params = {};
  for (const w of widgets()) if (!isDefault(w)) params[w.key] = state.values[w.key];
  const recipe = {
    version: 1, plugin: state.plugin, params,
    view: { size, extent: state.extent, center: state.center, footprint: state.footprint },
    animation: { frames: count, fps: +$('loop-fps').value, path: 'circle', frame: k },
    outputs: [{ kind: state.view === 'normal' ? 'normal' : 'intensity' }],
  };
  if (plugin.subtypes.length) recipe.subtype = state.stype;
  if (typeof tileApplies === 'function' && tileApplies()) {
    recipe.options = { tileable: true };
    recipe.seamless = {};
    if (tile.method) recipe.seamless.method = tile.method;
  }
  return recipe;
}

function stopLoop() {
  loop.token++;
  clearInterval(loop.timer);
  loop.timer = 0;
  loop.frames.forEach((u) => URL.revokeObjectURL(u));
  loop.frames = [];
  loop.playing = false;
  $('loop').hidden = true;
  $('loop-play').textContent = 'Play loop';
  if (typeof drawRepeat === 'function') drawRepeat(); else $('preview').hidden = false;
}

async function playLoop() {
  if (loop.playing) return stopLoop();
  if (state.shape !== 'plane' || state.view === 'shaded') {
    message('the loop preview shows the plane (intensity or normal map)');
    return;
  }
  loop.playing = true;
  const token = ++loop.token;
  const count = +$('loop-frames').value, size = Math.min(state.size, 256);
  $('loop-play').textContent = 'Stop';
  for (let k = 0; k < count; k++) {
    $('loop-status').textContent = `rendering frame ${k + 1} of ${count}`;
    const r = await fetch('/api/render?preview=1', { method: 'POST', body: JSON.stringify(loopRecipe(k, count, size)) });
    if (token !== loop.token) return;
    if (!r.ok) {
      message(await r.text());
      stopLoop();
      return;
    }
    loop.frames.push(URL.createObjectURL(await r.blob()));
  }
  $('loop-status').textContent = `${count} frames, looping`;
  const img = $('loop');
  img.hidden = false;
  $('preview').hidden = true;
  $('repeat').hidden = true;
  let k = 0;
  const next = () => {
    img.src = loop.frames[k];
    img.dataset.frame = String(k);
    k = (k + 1) % loop.frames.length;
  };
  next();
  loop.timer = setInterval(next, 1000 / +$('loop-fps').value);
}

function buildLoopBar() {
  const bar = document.createElement('div');
  bar.id = 'loop-bar';
  bar.innerHTML = `
    <button type="button" id="loop-play" title="Render the frames of a loop through the texture and play them">Play loop</button>
    <label>frames <select id="loop-frames"><option>12</option><option selected>24</option><option>48</option></select></label>
    <label>fps <select id="loop-fps"><option>12</option><option selected>24</option></select></label>
    <span id="loop-status"></span>`;
  $('tile-bar').after(bar);
  $('loop-play').addEventListener('click', playLoop);
  // Any change of the texture ends the loop: it shows the state it was made for.
  for (const id of ['plugin', 'stype', 'preset', 'shape', 'view', 'size']) $(id).addEventListener('change', () => {
    if (loop.playing) stopLoop();
  });
}

buildLoopBar();
