// The chosen layer's mapping: where its texture sits in texture space. The
// plug-in samples offset + R (scale * p), R the turns about x, then y, then
// z, in degrees (docs/materials.md).
'use strict';

const mappingParts = [['offset', 0], ['scale', 1], ['rotate', 0]];

function showMapping() {
  const l = currentLayer();
  if (!l) return;
  for (const [part] of mappingParts)
    for (let k = 0; k < 3; k++) {
      const box = $(`map-${part}-${k}`);
      if (document.activeElement !== box) box.value = short(l.mapping[part][k]);
      box.classList.remove('invalid');
    }
}

function wireMapping() {
  for (const [part, identity] of mappingParts)
    for (let k = 0; k < 3; k++) {
      const box = $(`map-${part}-${k}`);
      box.addEventListener('input', () => {
        const v = box.value.trim() === '' ? identity : +box.value;
        const ok = Number.isFinite(v);
        box.classList.toggle('invalid', !ok);
        if (!ok) return;
        currentLayer().mapping[part][k] = v;
        changed();
      });
    }
  $('map-reset').addEventListener('click', () => {
    currentLayer().mapping = identityMapping();
    showMapping();
    changed();
  });
}

hooks.start.push(wireMapping);
