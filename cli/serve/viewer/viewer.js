// The kestrine viewer: the entries of the served sources in a virtualised list, and one view per
// kind of content beside it. Everything comes from the server's /api/ (see the README).
const ROW = 22;          // px per list row
const PAGE = 500;        // entries fetched at once
const CELL_NS = 'eor/cell';

const $ = (sel, root = document) => root.querySelector(sel);
const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};
const hex = (n) => '0x' + (n >>> 0).toString(16).toUpperCase().padStart(8, '0');
const entryHref = (ns, id) => `#/entry/${ns}/${hex(id)}`;
// A link to an entry of the API's {namespace, id, type, name} form.
const entryLink = (e, extra = '') => el('a', { class: 'ref', href: entryHref(e.namespace, e.id), title: e.type ?? '' },
  `${hex(e.id)} ${e.type ?? ''}${e.name !== undefined ? ` “${e.name}”` : ''}${extra}`);

async function getJson(url) {
  const r = await fetch(url);
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || `${url}: ${r.status}`);
  return { body, headers: r.headers };
}

// ---------------------------------------------------------------------------------------------
// The entry list: pages fetched on demand, only the visible rows in the document.

const list = {
  filters: { type: '', namespace: '', prefix: '', name: '' },
  total: 0,
  pages: new Map(),
  generation: 0,
};

function query(extra) {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries({ ...list.filters, ...extra })) if (v !== '' && v !== undefined) p.set(k, v);
  return p.toString();
}

async function page(n) {
  if (!list.pages.has(n)) {
    const gen = list.generation;
    list.pages.set(n, getJson(`/api/entries?${query({ offset: n * PAGE, limit: PAGE })}`).then(({ body, headers }) => {
      if (gen === list.generation) list.total = Number(headers.get('X-Total-Count'));
      return body;
    }));
  }
  return list.pages.get(n);
}

async function reloadList() {
  list.generation++;
  list.pages.clear();
  list.total = 0;
  $('#list').scrollTop = 0;
  try {
    await page(0);
    $('#count').textContent = `${list.total.toLocaleString()} entries`;
  } catch (e) {
    $('#count').textContent = e.message;
  }
  $('#list-inner').style.height = `${list.total * ROW}px`;
  drawRows();
}

async function drawRows() {
  const box = $('#list');
  const first = Math.floor(box.scrollTop / ROW);
  const count = Math.ceil(box.clientHeight / ROW) + 2;
  const last = Math.min(list.total, first + count);
  const gen = list.generation;
  const rows = [];
  for (let i = first; i < last; i++) {
    const entries = await page(Math.floor(i / PAGE));
    if (gen !== list.generation) return;
    const e = entries[i % PAGE];
    if (!e) continue;
    const current = location.hash === entryHref(e.namespace, e.id);
    rows.push(el('a', { class: 'row' + (current ? ' current' : ''), href: entryHref(e.namespace, e.id),
                        style: `top:${i * ROW}px` },
      el('span', { class: 'id' }, hex(e.id)), el('span', { class: 'type' }, e.type ?? '-'),
      e.name !== undefined ? el('span', { class: 'name', title: `${e.namespace}: ${e.name}` }, e.name)
                           : el('span', { class: 'ns' }, e.namespace)));
  }
  $('#list-inner').replaceChildren(...rows);
}

// ---------------------------------------------------------------------------------------------
// Records as trees, with the files they refer to as links.

function tree(value, refs, key, depth) {
  const label = key === undefined ? [] : [el('span', { class: 'key' }, `${key}: `)];
  if (value !== null && typeof value === 'object') {
    const entries = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
    const d = el('details', depth < 2 ? { open: '' } : {});
    d.append(el('summary', {}, ...label,
      el('span', { class: 'meta' }, Array.isArray(value) ? `[${entries.length}]` : `{${entries.length}}`)));
    // Long lists open in pieces.
    const shown = entries.slice(0, 200);
    for (const [k, v] of shown) d.append(tree(v, refs, k, depth + 1));
    if (entries.length > shown.length) d.append(el('div', { class: 'meta' }, `... ${entries.length - shown.length} more`));
    return d;
  }
  let shown;
  if (typeof value === 'number' && refs.has(value)) {
    const r = refs.get(value);
    shown = el('a', { class: 'ref', href: entryHref(r.namespace, r.id), title: r.type }, hex(value));
  } else {
    const text = JSON.stringify(value);
    // Payloads (hex) are long: their start and their length.
    shown = el('span', { class: typeof value, title: text.length > 160 ? `${text.length - 2} characters` : '' },
      text.length > 160 ? `${text.slice(0, 150)}..." (${text.length - 2} characters)` : text);
  }
  return el('div', { class: 'leaf' }, ...label, shown);
}

// The largest list (or map) of records in a value: the rows of a rule table.
function largestTable(value, path = []) {
  let best = null;
  const consider = (rows, p) => {
    if (rows.length >= 2 && rows.every((r) => r[1] !== null && typeof r[1] === 'object' && !Array.isArray(r[1])) &&
        (!best || rows.length > best.rows.length)) best = { rows, path: p };
  };
  if (value !== null && typeof value === 'object') {
    const entries = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
    consider(entries, path);
    for (const [k, v] of entries) {
      const inner = largestTable(v, [...path, k]);
      if (inner && (!best || inner.rows.length > best.rows.length)) best = inner;
    }
  }
  return best;
}

function sortableTable(found) {
  const columns = ['key'];
  for (const [, r] of found.rows.slice(0, 50)) for (const k of Object.keys(r)) if (!columns.includes(k)) columns.push(k);
  const cell = (v) => (v !== null && typeof v === 'object') ? JSON.stringify(v).slice(0, 80) : v;
  const rows = found.rows.map(([k, r]) => [k, ...columns.slice(1).map((c) => cell(r[c]))]);
  const table = el('table', { class: 'rules' });
  let sortBy = 0, down = false;
  const draw = () => {
    const sorted = [...rows].sort((a, b) => {
      const x = a[sortBy], y = b[sortBy];
      const c = (typeof x === 'number' && typeof y === 'number') ? x - y : String(x).localeCompare(String(y), undefined, { numeric: true });
      return down ? -c : c;
    });
    table.replaceChildren(
      el('thead', {}, el('tr', {}, ...columns.map((c, i) => el('th', {
        onclick: () => { down = sortBy === i ? !down : false; sortBy = i; draw(); },
      }, c + (sortBy === i ? (down ? ' ▼' : ' ▲') : ''))))),
      el('tbody', {}, ...sorted.slice(0, 2000).map((r) => el('tr', {}, ...r.map((v) => el('td', {}, String(v ?? '')))))));
  };
  draw();
  return el('section', {}, el('h3', {}, `${found.path.join('.') || 'rows'} (${rows.length}, click a heading to sort)`), table);
}

// ---------------------------------------------------------------------------------------------
// Views by content type.

function textureView(ns, id) {
  const img = el('img', { class: 'texture', alt: hex(id), src: `/api/texture/${ns}/${hex(id)}.png` });
  const frame = el('div', { class: 'checker' }, img, el('div', { class: 'grid' }));
  const size = el('span', { class: 'size' });
  let zoom = 4;
  const apply = () => {
    img.style.width = `${img.naturalWidth * zoom}px`;
    img.style.height = `${img.naturalHeight * zoom}px`;
    frame.classList.toggle('gridded', zoom >= 8);
    frame.style.setProperty('--cell', `${zoom}px`);
    size.textContent = `${img.naturalWidth} × ${img.naturalHeight} px, zoom ${zoom}×`;
  };
  img.addEventListener('load', apply);
  const zooms = [1, 2, 4, 8, 16, 32].map((z) => el('button', { onclick: () => { zoom = z; apply(); } }, `${z}×`));
  return el('section', { class: 'view' }, el('div', { class: 'tools' }, ...zooms, size), frame);
}

// A palette's colours (ARGB words) as swatches, transparent ones over the checkerboard.
function paletteView(colors) {
  const grid = el('div', { class: 'swatches checker' });
  colors.forEach((c, i) => {
    const a = ((c >>> 24) & 255) / 255, r = (c >>> 16) & 255, g = (c >>> 8) & 255, b = c & 255;
    grid.append(el('span', { class: 'swatch', style: `background:rgba(${r},${g},${b},${a})`,
                             title: `${i}: ${hex(c)}` }));
  });
  return el('section', { class: 'view' }, el('h3', {}, `${colors.length} colours`), grid);
}

function waveView(ns, id) {
  return el('section', { class: 'view' }, el('audio', { controls: '', src: `/api/wave/${ns}/${hex(id)}.wav` }));
}

async function three() {
  const THREE = await import('three');
  const { OrbitControls } = await import('three/addons/controls/OrbitControls.js');
  const { GLTFLoader } = await import('three/addons/loaders/GLTFLoader.js');
  return { THREE, OrbitControls, GLTFLoader };
}

let stopRendering = () => {};

// A 3D view of one or more glTF files; `place(i, gltf)` positions each. With `bake`, every mesh
// is moved into world space once, so meshes that meet (tiles of terrain) share one transform
// and their common vertices land on the same pixels: no sparkle along the seams.
async function sceneView(urls, place, bake = false) {
  const box = el('section', { class: 'view' });
  let lib;
  try {
    lib = await three();
  } catch (e) {
    box.append(el('p', { class: 'error' }, '3D needs three.js built into the command: run scripts/setup.sh and rebuild.'));
    return box;
  }
  const { THREE, OrbitControls, GLTFLoader } = lib;
  const canvas = el('canvas', { class: 'gl', width: 640, height: 420 });
  const wire = el('input', { type: 'checkbox' });
  box.append(el('div', { class: 'tools' }, el('label', {}, wire, ' wireframe')), canvas);
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  renderer.setClearColor(0x20242c);
  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2.0));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(-1, 2, 1);
  scene.add(sun);
  const camera = new THREE.PerspectiveCamera(45, 640 / 420, 0.01, 100000);
  const controls = new OrbitControls(camera, canvas);
  const loader = new GLTFLoader();
  const all = new THREE.Group();
  scene.add(all);
  const loaded = await Promise.all(urls.map((u) => loader.loadAsync(u).catch(() => null)));
  loaded.forEach((g, i) => { if (g) { place(i, g.scene); all.add(g.scene); } });
  if (bake) {
    all.updateMatrixWorld(true);
    const meshes = [];
    all.traverse((o) => { if (o.isMesh) meshes.push(o); });
    all.clear();
    for (const m of meshes) {
      m.geometry = m.geometry.clone().applyMatrix4(m.matrixWorld);
      m.position.set(0, 0, 0);
      m.quaternion.identity();
      m.scale.set(1, 1, 1);
      all.add(m);
    }
  }
  const bounds = new THREE.Box3().setFromObject(all);
  const centre = bounds.getCenter(new THREE.Vector3());
  const radius = Math.max(bounds.getSize(new THREE.Vector3()).length() / 2, 0.01);
  camera.position.copy(centre).add(new THREE.Vector3(radius, radius * 0.9, radius * 1.4));
  camera.near = radius / 100;
  camera.far = radius * 100;
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  wire.addEventListener('change', () => all.traverse((o) => {
    if (o.material) for (const m of [].concat(o.material)) m.wireframe = wire.checked;
  }));
  let running = true;
  const frame = () => {
    if (!running) return;
    controls.update();
    renderer.render(scene, camera);
    requestAnimationFrame(frame);
  };
  stopRendering();
  stopRendering = () => { running = false; renderer.dispose(); };
  frame();
  box.dataset.ready = String(loaded.filter(Boolean).length);
  return box;
}

async function landblockView(ns, id) {
  const xx = id >>> 24, yy = (id >>> 16) & 0xff;
  const around = [];
  for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) {
    const x = xx + dx, y = yy + dy;
    if (x < 0 || x > 255 || y < 0 || y > 255) continue;
    const nid = ((x << 24) | (y << 16) | 0xffff) >>> 0;
    // Only the neighbours the sources hold (asked through the list, which answers 200 either way).
    if (dx !== 0 || dy !== 0) {
      const { body } = await getJson(`/api/entries?namespace=${ns}&prefix=${hex(nid)}`);
      if (body.length === 0) continue;
    }
    around.push({ dx, dy, url: `/api/terrain/${ns}/${hex(nid)}.glb` });
  }
  return sceneView(around.map((a) => a.url), (i, obj) => {
    obj.position.x += around[i].dx * 192;
    obj.position.z -= around[i].dy * 192;
    if (around[i].dx !== 0 || around[i].dy !== 0) obj.traverse((o) => { if (o.material) o.material.color?.multiplyScalar(0.7); });
  }, true);
}

// The files that refer to this one, as links (a page of them; the count says how many more).
async function referencedByView(ns, id) {
  const box = el('section', { class: 'refs', id: 'referenced-by' }, el('h3', {}, 'referenced by'));
  try {
    const { body } = await getJson(`/api/referenced-by/${ns}/${hex(id)}?limit=200`);
    if (body.referenced_by.length === 0) box.append(el('span', { class: 'meta' }, 'no file the sources hold refers to it'));
    box.append(...body.referenced_by.map((r) => entryLink(r)));
    if (body.total > body.referenced_by.length) box.append(el('span', { class: 'meta' }, `and ${body.total - body.referenced_by.length} more`));
    if (!body.complete) box.append(el('p', { class: 'meta' }, `(the index is partial: ${body.note})`));
  } catch (e) {
    box.append(el('p', { class: 'error' }, e.message));
  }
  return box;
}

// A setup's parts: each graphics object as a link, where the resting pose places it.
async function partsView(ns, id) {
  const { body } = await getJson(`/api/parts/${ns}/${hex(id)}`);
  const num = (v) => (Math.round(v * 1000) / 1000).toString();
  const vec = (v) => (v ? v.map(num).join(', ') : 'origin');
  const rows = body.parts.map((p) => el('tr', {},
    el('td', {}, String(p.index)),
    el('td', {}, p.gfx_obj.held ? entryLink(p.gfx_obj) : el('span', { class: 'meta' }, `${hex(p.gfx_obj.id)} (not in the sources)`)),
    el('td', {}, vec(p.translation)), el('td', {}, p.rotation ? vec(p.rotation) : 'none')));
  return el('section', { class: 'parts', id: 'setup-parts' },
    el('h3', {}, `${body.parts.length} parts`, el('span', { class: 'meta' },
      body.placement === null ? ' (no placements: every part at the origin)' : ` in placement ${body.placement}`)),
    el('table', { class: 'rules' },
      el('thead', {}, el('tr', {}, ...['part', 'graphics object', 'translation', 'rotation'].map((h) => el('th', {}, h)))),
      el('tbody', {}, ...rows)),
    el('p', { class: 'meta' }, 'translation in metres, z up; rotation as x, y, z, w'));
}

async function entryView(ns, id) {
  const main = $('#main');
  stopRendering();
  main.replaceChildren(el('p', { class: 'meta' }, 'loading...'));
  const [{ body: info }] = await Promise.all([getJson(`/api/entries?namespace=${ns}&prefix=${hex(id)}`)]);
  const type = info[0]?.type ?? null;
  const head = el('h2', {}, `${ns} ${hex(id)} `, el('span', { class: 'type' }, type ?? 'unknown type'));
  const parts = [head];
  try {
    const { body: names } = await getJson(`/api/names/${ns}/${hex(id)}`);
    if (names.length) {
      head.append(' ', el('span', { class: 'name' }, `“${names[0].name}”`));
      parts.push(el('p', { class: 'names meta' }, ...names.flatMap((n, i) => [i ? '; ' : '', `“${n.name}”, ${n.how} of `,
        entryLink(n.from)])));
    }
  } catch (e) {
    parts.push(el('p', { class: 'error' }, e.message));
  }
  try {
    if (type === 'Texture') parts.push(textureView(ns, id));
    else if (type === 'Audio') parts.push(waveView(ns, id));
    else if (type === 'Model') parts.push(await sceneView([`/api/model/${ns}/${hex(id)}.glb`], () => {}));
    else if (type === 'Setup') {
      const [scene, list] = await Promise.all([sceneView([`/api/model/${ns}/${hex(id)}.glb`], () => {}), partsView(ns, id)]);
      parts.push(el('div', { class: 'beside' }, scene, list));
    }
    else if (type === 'Landblock') parts.push(await landblockView(ns, id));
  } catch (e) {
    parts.push(el('p', { class: 'error' }, e.message));
  }
  try {
    const [{ body: record }, { body: refList }] = await Promise.all([
      getJson(`/api/record/${ns}/${hex(id)}`), getJson(`/api/refs/${ns}/${hex(id)}`)]);
    const refs = new Map(refList.map((r) => [r.id, r]));
    if (type === 'Palette' && Array.isArray(record.colors)) parts.push(paletteView(record.colors));
    const table = largestTable(record);
    if (table && table.rows.length >= 3) parts.push(sortableTable(table));
    if (refList.length) {
      parts.push(el('section', { class: 'refs' }, el('h3', {}, 'refers to'), ...refList.map((r) => entryLink(r))));
    }
    parts.push(await referencedByView(ns, id));
    parts.push(el('section', { class: 'record' }, el('h3', {}, 'record'), tree(record, refs, undefined, 0)));
  } catch (e) {
    parts.push(el('p', { class: 'error' }, e.message));
  }
  main.replaceChildren(...parts);
  main.dataset.shown = `${ns}/${hex(id)}`;
}

// The world map: tiles of the zoom level, a click opens the landblock under it.
async function mapView(zoom = 0) {
  stopRendering();
  const main = $('#main');
  const n = 1 << zoom, side = 256 * n;
  const layer = el('div', { class: 'tiles', style: `width:${side}px;height:${side}px` });
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
    layer.append(el('img', { class: 'tile', loading: 'lazy', alt: '', src: `/api/map/${zoom}/${x}/${y}.png`,
                             style: `left:${x * 256}px;top:${y * 256}px` }));
  }
  layer.addEventListener('click', (ev) => {
    const r = layer.getBoundingClientRect();
    const px = Math.floor((ev.clientX - r.left) / side * 2048), py = Math.floor((ev.clientY - r.top) / side * 2048);
    const id = (((px >> 3) << 24) | ((255 - (py >> 3)) << 16) | 0xffff) >>> 0;
    location.hash = entryHref(CELL_NS, id);
  });
  const zooms = [0, 1, 2, 3].map((z) => el('button', { onclick: () => mapView(z) }, `zoom ${z}`));
  main.replaceChildren(el('h2', {}, 'world map'),
    el('div', { class: 'tools' }, ...zooms, el('span', { class: 'meta' }, ' click a landblock to open it')),
    el('div', { class: 'mapbox' }, layer));
  main.dataset.shown = 'map';
}

async function route() {
  const h = decodeURIComponent(location.hash.slice(1));
  const m = h.match(/^\/entry\/(.+)\/(0x[0-9A-Fa-f]{1,8})$/);
  try {
    if (m) await entryView(m[1], parseInt(m[2], 16));
    else if (h === '/map') await mapView();
    else $('#main').replaceChildren(el('p', { class: 'meta' }, 'Choose an entry, or open the world map.'));
  } catch (e) {
    $('#main').replaceChildren(el('p', { class: 'error' }, e.message));
  }
  drawRows();
}

async function start() {
  const { body: info } = await getJson('/api/info');
  const typeSelect = el('select', { id: 'f-type' }, el('option', { value: '' }, 'all types'),
    ...Object.keys(info.types).filter((t) => t !== '-').map((t) => el('option', { value: t }, `${t} (${info.types[t]})`)));
  const nsSelect = el('select', { id: 'f-ns' }, el('option', { value: '' }, 'all namespaces'),
    ...info.namespaces.map((n) => el('option', { value: n }, n)));
  const prefix = el('input', { id: 'f-prefix', placeholder: 'id prefix, e.g. 0x06', spellcheck: 'false' });
  const name = el('input', { id: 'f-name', placeholder: info.names ? `name contains (${info.names} named)` : 'no names in the sources',
                             spellcheck: 'false' });
  if (!info.names) name.disabled = true;
  name.addEventListener('input', () => { list.filters.name = name.value.trim(); reloadList(); });
  typeSelect.addEventListener('change', () => { list.filters.type = typeSelect.value; reloadList(); });
  nsSelect.addEventListener('change', () => { list.filters.namespace = nsSelect.value; reloadList(); });
  prefix.addEventListener('input', () => {
    const v = prefix.value.trim();
    if (/^(0x)?[0-9a-fA-F]{0,8}$/.test(v)) { list.filters.prefix = v; prefix.classList.remove('bad'); reloadList(); }
    else prefix.classList.add('bad');
  });
  $('#app').replaceChildren(
    el('aside', { id: 'side' },
      el('header', {}, el('b', {}, 'kestrine'), ' ', el('a', { href: '#/map', id: 'map-link' }, 'world map')),
      el('div', { class: 'filters' }, typeSelect, nsSelect, prefix, name),
      el('div', { id: 'count' }),
      el('div', { id: 'list' }, el('div', { id: 'list-inner' }))),
    el('main', { id: 'main' }));
  $('#list').addEventListener('scroll', () => requestAnimationFrame(drawRows));
  window.addEventListener('hashchange', route);
  await reloadList();
  document.body.dataset.listed = String(list.total);
  route();
}

start().catch((e) => { document.body.textContent = `The viewer could not start: ${e.message}`; });
