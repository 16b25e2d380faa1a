// The report page: reads the data block, draws the treemap on the canvas and
// fills the tree, the breadcrumb, the tables and the search results. Names
// reach the page only as text: textContent, attribute values and fillText.
"use strict";
(function () {
  const D = JSON.parse(document.getElementById("qm-data").textContent);
  const F = D.folders, FILES = D.files, onDisk = D.on_disk;
  const nF = F.length;
  const val = (size, dsize) => (onDisk ? dsize : size);
  const $ = (id) => document.getElementById(id);
  const el = (tag, text, cls) => {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  };

  // Children of every folder: subfolders, files and the folded small files.
  const subs = Array.from({ length: nF }, () => []);
  const filesOf = Array.from({ length: nF }, () => []);
  const smallOf = new Int32Array(nF).fill(-1);
  for (let f = 1; f < nF; f++) if (F[f][1] >= 0) subs[F[f][1]].push(f);
  for (let i = 0; i < FILES.length; i++) filesOf[FILES[i][1]].push(i);
  for (let i = 0; i < D.small.length; i++) smallOf[D.small[i][0]] = i;

  const UNITS = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"];
  function size(b) {
    if (b < 1024) return b + " B";
    let v = b;
    for (const u of UNITS) {
      v /= 1024;
      const r = Math.round(v * 10) / 10;
      if (r < 1024 || u === "EiB") return r.toFixed(1) + " " + u;
    }
    return b + " B";
  }
  const two = (n) => (n < 10 ? "0" : "") + n;
  // Times of files and folders count seconds from 1601 (as NTFS keeps them;
  // -1: none); the scan's time is Unix seconds.
  const FROM_1601_TO_1970 = 11644473600;
  function time(t) {
    if (t < 0) return "";
    const d = new Date((t - FROM_1601_TO_1970) * 1000);
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) +
      " " + two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
  }
  function folderPath(f) {
    const parts = [];
    for (let g = f; g > 0; g = F[g][1]) parts.push(F[g][0]);
    parts.push(F[0][0]);
    parts.reverse();
    let p = parts[0];
    for (let i = 1; i < parts.length; i++) p += (p.endsWith("\\") ? "" : "\\") + parts[i];
    return p;
  }
  const filePath = (i) => {
    const p = folderPath(FILES[i][1]);
    return p + (p.endsWith("\\") ? "" : "\\") + FILES[i][0];
  };
  const ancestors = (f) => {
    const chain = [];
    for (let g = f; g >= 0; g = g > 0 ? F[g][1] : -1) chain.push(g);
    return chain.reverse();
  };

  // Type groups and their colours.
  const GROUPS = [
    ["video", "#d1495b", "mp4 mkv avi mov wmv webm m4v mpg mpeg flv ts vob m2ts 3gp"],
    ["audio", "#edae49", "mp3 flac wav aac ogg m4a wma opus aiff mid"],
    ["pictures", "#66a182", "jpg jpeg png gif bmp tif tiff webp heic raw cr2 nef dng svg ico psd"],
    ["archives and disk images", "#8d6a9f", "zip rar 7z tar gz tgz bz2 xz zst cab iso img vhd vhdx vmdk qcow2 vdi e01 wim esd dmg"],
    ["documents", "#00798c", "pdf doc docx xls xlsx ppt pptx odt ods odp txt rtf md csv epub one msg pst ost"],
    ["code", "#30638e", "c h cpp hpp cc cs py js mjs java go rs rb php html htm css json xml yml yaml sh ps1 bat cmd sql"],
    ["executables and libraries", "#c46d3b", "exe dll msi so dylib a lib o obj ocx drv mui cpl scr jar appx msix"],
    ["system", "#7c8a96", "sys dat log etl evtx pf cat mum manifest blf regtrans-ms db tmp ini cab"],
  ];
  const OTHER = ["other", "#a3a89e"];
  const groupOfExt = new Map();
  for (const g of GROUPS) for (const e of g[2].split(" ")) if (!groupOfExt.has(e)) groupOfExt.set(e, g);
  const extOf = (name) => {
    const dot = name.lastIndexOf(".");
    return dot < 0 ? "" : name.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase());
  };
  const groupOf = (name) => (name.startsWith("$") ? GROUPS[7] : groupOfExt.get(extOf(name)) || OTHER);

  // The header.
  const root = F.length ? F[0] : ["", -1, 0, 0, 0, -1];
  const rootTotal = val(root[2], root[3]);
  document.title = "quillmoss: " + root[0];
  function fact(label, text, id, bytes) {
    const d = el("div");
    d.append(el("dt", label));
    const v = el("dd", text);
    if (id) v.id = id;
    if (bytes !== undefined) v.dataset.bytes = String(bytes);
    d.append(v);
    $("facts").append(d);
  }
  fact("root", root[0], "fact-root");
  fact(onDisk ? "on disk" : "total", size(rootTotal), "fact-total", rootTotal);
  fact("files", root[4].toLocaleString("en"), "fact-files", root[4]);
  fact("folders", nF.toLocaleString("en"), "fact-folders", nF);
  if (D.volume) fact("volume", size(D.volume), "fact-volume", D.volume);
  if (D.free !== null) {
    fact("used", size(D.volume - D.free), "fact-used", D.volume - D.free);
    fact("free", size(D.free), "fact-free", D.free);
  }
  fact("scanned", time(D.scanned + FROM_1601_TO_1970) + " UTC", "fact-scanned");
  fact("quillmoss", D.version, "fact-version");

  // The treemap.
  const canvas = $("map"), ctx = canvas.getContext("2d"), tip = $("tip");
  let zoom = 0, highlight = -1;
  // Tiles of the last layout: x, y, w, h, kind (0 folder, 1 file, 2 small,
  // 3 free), index, the tile it lies in.
  let T = [];
  function itemsOf(f) {
    const items = [];
    for (const g of subs[f]) items.push([val(F[g][2], F[g][3]), 0, g]);
    for (const i of filesOf[f]) items.push([val(FILES[i][2], FILES[i][3]), 1, i]);
    if (smallOf[f] >= 0) {
      const s = D.small[smallOf[f]];
      items.push([val(s[2], s[3]), 2, smallOf[f]]);
    }
    if (f === 0 && D.free !== null) items.push([D.free, 3, 0]);
    const kept = items.filter((it) => it[0] > 0);
    kept.sort((a, b) => b[0] - a[0]);
    return kept;
  }
  // Squarified layout of `items` (value-sorted) into the rectangle.
  function squarify(items, x, y, w, h, place) {
    let total = 0;
    for (const it of items) total += it[0];
    if (total <= 0 || w <= 0 || h <= 0) return;
    const scale = (w * h) / total;
    let i = 0;
    while (i < items.length) {
      const side = Math.min(w, h);
      let row = 0, j = i, best = Infinity, max = 0, min = Infinity;
      while (j < items.length) {
        const a = items[j][0] * scale;
        const nrow = row + a, nmax = Math.max(max, a), nmin = Math.min(min, a);
        const worst = Math.max((side * side * nmax) / (nrow * nrow), (nrow * nrow) / (side * side * nmin));
        if (worst > best) break;
        best = worst; row = nrow; max = nmax; min = nmin; j++;
      }
      const thick = row / side;
      let at = 0;
      for (let k = i; k < j; k++) {
        const len = (items[k][0] * scale) / thick;
        if (w >= h) place(items[k], x, y + at, thick, len);
        else place(items[k], x + at, y, len, thick);
        at += len;
      }
      if (w >= h) { x += thick; w -= thick; } else { y += thick; h -= thick; }
      i = j;
    }
  }
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const W = canvas.clientWidth, H = canvas.clientHeight;
    canvas.width = Math.max(1, Math.round(W * dpr));
    canvas.height = Math.max(1, Math.round(H * dpr));
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    T = [];
    if (!nF) return;
    const fill = (f, x, y, w, h, up) => {
      squarify(itemsOf(f), x, y, w, h, (it, ix, iy, iw, ih) => {
        const t = T.length;
        T.push([ix, iy, iw, ih, it[1], it[2], up]);
        if (it[1] === 0 && iw > 6 && ih > 6) {
          const head = ih > 28 && iw > 40 ? 15 : 1;
          fill(it[2], ix + 1, iy + head, iw - 2, ih - head - 1, t);
        }
      });
    };
    fill(zoom, 0, 0, W, H, -1);
  }
  function tileName(t) {
    const k = t[4], i = t[5];
    if (k === 0) return F[i][0];
    if (k === 1) return FILES[i][0];
    if (k === 2) return D.small[i][1].toLocaleString("en") + " smaller files";
    return "free space";
  }
  function tileValue(t) {
    const k = t[4], i = t[5];
    if (k === 0) return val(F[i][2], F[i][3]);
    if (k === 1) return val(FILES[i][2], FILES[i][3]);
    if (k === 2) return val(D.small[i][2], D.small[i][3]);
    return D.free;
  }
  function draw() {
    layout();
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = "11px system-ui, sans-serif";
    ctx.textBaseline = "top";
    for (const t of T) {
      const [x, y, w, h, k, i] = t;
      if (w < 0.5 || h < 0.5) continue;
      let colour;
      if (k === 0) colour = "#dde2e7";
      else if (k === 1) colour = groupOf(FILES[i][0])[1];
      else if (k === 2) colour = "#bcc3ca";
      else colour = "#f1f4ee";
      ctx.fillStyle = colour;
      ctx.fillRect(x, y, w, h);
      if (w > 2 && h > 2) {
        ctx.strokeStyle = k === 0 ? "#8994a0" : "rgba(255,255,255,0.6)";
        ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
      }
      if (k === 1 && i === highlight) {
        ctx.strokeStyle = "#000";
        ctx.lineWidth = 3;
        ctx.strokeRect(x + 1.5, y + 1.5, w - 3, h - 3);
        ctx.lineWidth = 1;
      }
      if (w > 44 && h > 14) {
        const label = tileName(t) + "  " + size(tileValue(t));
        const fit = Math.floor((w - 6) / 6);
        ctx.fillStyle = k === 0 || k >= 2 ? "#1d2125" : "#fff";
        ctx.fillText(label.length > fit ? label.slice(0, Math.max(1, fit - 1)) + "…" : label, x + 3, y + 2);
      }
    }
  }
  function hit(px, py) {
    for (let t = T.length - 1; t >= 0; t--) {
      const [x, y, w, h] = T[t];
      if (px >= x && px < x + w && py >= y && py < y + h) return t;
    }
    return -1;
  }
  function tipLines(t) {
    const k = t[4], i = t[5];
    if (k === 0) {
      const f = F[i];
      return [folderPath(i), "size " + size(f[2]) + ", on disk " + size(f[3]),
        f[4].toLocaleString("en") + " files", f[5] >= 0 ? "modified " + time(f[5]) + " UTC" : ""];
    }
    if (k === 1) {
      const f = FILES[i];
      return [filePath(i), "size " + size(f[2]) + ", on disk " + size(f[3]),
        f[4] >= 0 ? "modified " + time(f[4]) + " UTC" : "", groupOf(f[0])[0]];
    }
    if (k === 2) {
      const s = D.small[i];
      return [folderPath(s[0]), s[1].toLocaleString("en") + " smaller files, " + size(s[2]),
        "on disk " + size(s[3])];
    }
    return ["free space", size(D.free)];
  }
  let pending = null;
  canvas.addEventListener("mousemove", (e) => {
    pending = [e.offsetX, e.offsetY];
    requestAnimationFrame(() => {
      if (!pending) return;
      const [px, py] = pending;
      pending = null;
      const t = hit(px, py);
      if (t < 0) { tip.hidden = true; return; }
      tip.textContent = tipLines(T[t]).filter((l) => l).join("\n");
      tip.hidden = false;
      const box = canvas.getBoundingClientRect();
      tip.style.left = Math.min(px + 14, Math.max(0, box.width - tip.offsetWidth - 4)) + "px";
      tip.style.top = Math.min(py + 14, Math.max(0, box.height - tip.offsetHeight - 4)) + "px";
    });
  });
  canvas.addEventListener("mouseleave", () => { tip.hidden = true; });
  canvas.addEventListener("click", (e) => {
    let t = hit(e.offsetX, e.offsetY);
    if (t < 0) return;
    while (T[t][6] >= 0) t = T[t][6];
    if (T[t][4] === 0) show(T[t][5]);
  });
  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    if ((e.key === "Escape" || e.key === "Backspace") && zoom > 0) {
      e.preventDefault();
      show(F[zoom][1]);
    }
  });

  // The breadcrumb.
  function crumbs() {
    const nav = $("crumbs");
    nav.replaceChildren();
    const chain = ancestors(zoom);
    chain.forEach((f, n) => {
      if (n > 0) nav.append(el("span", " › "));
      const b = el("button", F[f][0]);
      b.dataset.folder = String(f);
      if (f !== zoom) b.addEventListener("click", () => show(f));
      nav.append(b);
    });
  }

  // The folder tree.
  const open = new Uint8Array(nF);
  const treeKeys = { size: (x) => x[0], dsize: (x) => x[1], files: (x) => x[2], mtime: (x) => x[3] };
  const MAX_ROWS = 300;
  function treeRow(depth, name, nums, share, isFolder, f) {
    const row = el("div", undefined, "row");
    const cell = el("div", undefined, "name");
    cell.style.paddingLeft = depth * 12 + "px";
    const toggle = el("span", isFolder && (subs[f].length || filesOf[f].length || smallOf[f] >= 0) ? (open[f] ? "▾" : "▸") : "", "toggle");
    cell.append(toggle, el("span", name));
    const bar = el("div", undefined, "bar");
    bar.style.width = Math.max(0, Math.min(100, share * 100)).toFixed(1) + "%";
    cell.append(bar);
    row.append(cell, el("div", size(nums[0]), "num"), el("div", size(nums[1]), "num"),
      el("div", nums[2] >= 0 ? nums[2].toLocaleString("en") : "", "num"), el("div", time(nums[3]).slice(0, 10), "num"));
    if (isFolder) {
      row.dataset.folder = String(f);
      row.dataset.bytes = String(nums[0]);
      row.dataset.path = folderPath(f);
      if (f === zoom) row.classList.add("current");
      toggle.addEventListener("click", (e) => { e.stopPropagation(); open[f] ^= 1; renderTree(); });
      row.addEventListener("click", () => show(f));
    }
    return row;
  }
  function renderTree() {
    const tree = $("tree");
    const key = treeKeys[$("treesort").value];
    const rows = [];
    const walk = (f, depth) => {
      const parentValue = val(F[f][2], F[f][3]) || 1;
      const kids = [];
      for (const g of subs[f]) kids.push([[F[g][2], F[g][3], F[g][4], F[g][5]], 0, g]);
      for (const i of filesOf[f]) kids.push([[FILES[i][2], FILES[i][3], -1, FILES[i][4]], 1, i]);
      if (smallOf[f] >= 0) {
        const s = D.small[smallOf[f]];
        kids.push([[s[2], s[3], s[1], -1], 2, smallOf[f]]);
      }
      kids.sort((a, b) => key(b[0]) - key(a[0]));
      let shown = 0;
      for (const [nums, k, i] of kids) {
        if (shown++ >= MAX_ROWS) {
          rows.push(treeRow(depth, "… " + (kids.length - MAX_ROWS) + " more", [0, 0, -1, -1], 0, false));
          break;
        }
        const share = val(nums[0], nums[1]) / parentValue;
        if (k === 0) {
          rows.push(treeRow(depth, F[i][0], nums, share, true, i));
          if (open[i]) walk(i, depth + 1);
        } else if (k === 1) {
          rows.push(treeRow(depth, FILES[i][0], nums, share, false));
        } else {
          rows.push(treeRow(depth, nums[2].toLocaleString("en") + " smaller files", nums, share, false));
        }
      }
    };
    if (nF) {
      rows.push(treeRow(0, F[0][0], [F[0][2], F[0][3], F[0][4], F[0][5]], 1, true, 0));
      if (open[0]) walk(0, 1);
    }
    tree.replaceChildren(...rows);
    const current = tree.querySelector(".row.current");
    if (current) current.scrollIntoView({ block: "nearest" });
  }
  $("treesort").addEventListener("change", renderTree);

  // Shows folder `f`: the treemap zooms into it, the breadcrumb and the
  // tree follow.
  function show(f, file) {
    if (f < 0 || f >= nF) return;
    zoom = f;
    highlight = file === undefined ? -1 : file;
    for (const g of ancestors(f)) open[g] = 1;
    crumbs();
    renderTree();
    draw();
  }

  // Sortable tables.
  function table(id, rows, cells) {
    const tbody = $(id).querySelector("tbody");
    let by = -1, down = true;
    const render = () => {
      const out = rows.map((r) => {
        const tr = el("tr");
        cells(r, tr);
        return tr;
      });
      tbody.replaceChildren(...out);
    };
    for (const th of $(id).querySelectorAll("th")) {
      th.addEventListener("click", () => {
        const k = Number(th.dataset.key);
        down = by === k ? !down : typeof rows[0]?.[k] === "number";
        by = k;
        rows.sort((a, b) => {
          const c = a[k] < b[k] ? -1 : a[k] > b[k] ? 1 : 0;
          return down ? -c : c;
        });
        render();
      });
    }
    render();
  }
  const typeTotal = D.types.reduce((s, t) => s + val(t[1], t[2]), 0) || 1;
  table("types", D.types.map((t) => [t[0], t[1], t[2], t[3], val(t[1], t[2]) / typeTotal]), (r, tr) => {
    const name = el("td");
    const sw = el("span", undefined, "swatch");
    sw.style.background = r[0] ? (groupOfExt.get(r[0]) || OTHER)[1] : OTHER[1];
    name.append(sw, document.createTextNode(r[0] ? "." + r[0] : "(none)"));
    tr.dataset.ext = r[0];
    tr.dataset.bytes = String(r[1]);
    tr.dataset.onDisk = String(r[2]);
    tr.dataset.files = String(r[3]);
    tr.append(name, el("td", size(onDisk ? r[2] : r[1]), "num"), el("td", r[3].toLocaleString("en"), "num"),
      el("td", (r[4] * 100).toFixed(1) + " %", "num"));
  });
  table("largest", D.largest.map((i) => [FILES[i][2], FILES[i][3], FILES[i][4], filePath(i), i]), (r, tr) => {
    tr.append(el("td", size(r[0]), "num"), el("td", size(r[1]), "num"), el("td", time(r[2])), el("td", r[3], "path"));
    tr.addEventListener("click", () => show(FILES[r[4]][1], r[4]));
  });
  const legend = el("p");
  for (const g of GROUPS.concat([OTHER])) {
    const sw = el("span", undefined, "swatch");
    sw.style.background = g[1];
    legend.append(sw, document.createTextNode(g[0] + "  "));
  }
  legend.style.margin = "6px 8px";
  $("types").before(legend);

  // Search: names holding the text, ASCII case folded.
  const fold = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  let folded = null;
  let timer = 0;
  $("search").addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const q = fold($("search").value);
      const list = $("found");
      list.replaceChildren();
      if (!q) return;
      if (!folded) folded = [F.map((f) => fold(f[0])), FILES.map((f) => fold(f[0]))];
      const found = [];
      for (let f = 0; f < nF && found.length < 200; f++) if (folded[0][f].includes(q)) found.push([0, f]);
      for (let i = 0; i < FILES.length && found.length < 200; i++) if (folded[1][i].includes(q)) found.push([1, i]);
      for (const [k, i] of found) {
        const li = el("li", k === 0 ? folderPath(i) : filePath(i));
        li.dataset.kind = k === 0 ? "folder" : "file";
        li.addEventListener("click", () => (k === 0 ? show(i) : show(FILES[i][1], i)));
        list.append(li);
      }
      if (!found.length) list.append(el("li", "nothing found"));
    }, 120);
  });

  new ResizeObserver(() => draw()).observe($("mapbox"));
  show(0);
  document.body.dataset.ready = "1";
})();
