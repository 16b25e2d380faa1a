// The HTML report in headless Chromium: for one image, the page the program
// writes is opened from file:// and checked against what the program prints
// for --folders 1 and --types 1. Run as
//   node report_test.mjs PROGRAM IMAGE SCRATCH_DIR [--names]
// where --names adds the checks of the names image (hostile names as text,
// search by a name beyond ASCII). Prints "N passed, N failed" and exits 1
// on any failure.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium } from "./launch.mjs";

const [program, image, scratch, ...flags] = process.argv.slice(2);
const names = flags.includes("--names");
let passed = 0, failed = 0;
function check(ok, what, detail = "") {
  if (ok) passed++;
  else {
    failed++;
    console.log("FAILED: " + what + (detail ? ": " + detail : ""));
  }
}

const run = (...args) =>
  execFileSync(program, ["--device", "E:=" + image, ...args, "E:"], { encoding: "utf8", maxBuffer: 1 << 28 });
const lines = (text) => text.split("\n").filter((l) => l).map((l) => JSON.parse(l));

mkdirSync(scratch, { recursive: true });
const stem = image.split("/").pop().replace(/\W/g, "_");
const pagePath = join(scratch, stem + ".html");
writeFileSync(pagePath, run("--format", "html"));
const folders = new Map(lines(run("--folders", "1", "--min-bytes", "1", "--limit", "0")).map((r) => [r.path, r]));
const types = lines(run("--types", "1", "--min-bytes", "1", "--limit", "0"));

const profile = mkdtempSync(join(scratch, "profile-"));
const browser = await launchChromium(profile);
try {
  const page = await browser.newPage();
  const errors = [], requests = [];
  const url = pathToFileURL(pagePath).href;
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => { errors.push("dialog: " + d.message()); d.dismiss(); });
  await page.setRequestInterception(true);
  page.on("request", (r) => {
    if (r.url() === url) return r.continue();
    requests.push(r.url());
    r.abort();
  });
  await page.evaluateOnNewDocument(() => {
    window.__alerts = 0;
    window.alert = () => { window.__alerts++; };
  });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 10000 });

  // The page's numbers are the program's.
  const root = folders.get("E:\\");
  const shown = await page.$eval("#fact-total", (e) => Number(e.dataset.bytes));
  check(root && shown === root.size, "root total", shown + " vs " + (root && root.size));
  const shownFiles = await page.$eval("#fact-files", (e) => Number(e.dataset.bytes));
  check(root && shownFiles === root.files, "root file count", shownFiles + " vs " + (root && root.files));
  const rows = await page.$$eval("#tree .row[data-path]", (rs) => rs.map((r) => [r.dataset.path, Number(r.dataset.bytes)]));
  let matched = 0;
  for (const [path, bytes] of rows) {
    const row = folders.get(path);
    if (!row) continue;
    matched++;
    check(row.size === bytes, "folder total of " + path, bytes + " vs " + row.size);
  }
  check(matched >= 2, "folders shown in the tree that --folders 1 lists", String(matched));
  const shownTypes = await page.$$eval("#types tbody tr", (rs) => rs.map((r) => ({ ext: r.dataset.ext,
    size: Number(r.dataset.bytes), files: Number(r.dataset.files) })));
  const key = (list) => JSON.stringify([...list].sort((a, b) => (a.ext < b.ext ? -1 : 1)));
  check(key(shownTypes) === key(types), "types table", key(shownTypes) + " vs " + key(types));

  // The canvas is drawn.
  const colours = await page.$eval("#map", (c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 97) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  });
  check(colours > 3, "the canvas is not blank", colours + " colours");

  // A click on a top-level folder's tile zooms into it; Escape comes back.
  const box = await (await page.$("#map")).boundingBox();
  let target = null;
  for (let gy = 0; gy < 12 && !target; gy++) {
    for (let gx = 0; gx < 16 && !target; gx++) {
      const x = box.x + (gx + 0.5) * box.width / 16, y = box.y + (gy + 0.5) * box.height / 12;
      await page.mouse.move(x, y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const first = await page.$eval("#tip", (t) => (t.hidden ? "" : t.textContent.split("\n")[0]));
      // The deepest tile is shown; its first folder below the root is the
      // tile a click zooms into.
      const top = first.slice(3).split("\\")[0];
      if (first.startsWith("E:\\") && top && folders.has("E:\\" + top)) target = [x, y, "E:\\" + top, top];
    }
  }
  check(target !== null, "a top-level folder's tile under the mouse");
  if (target) {
    await page.mouse.click(target[0], target[1]);
    const crumb = await page.$$eval("#crumbs button", (bs) => bs.map((b) => b.textContent));
    check(crumb.length === 2 && crumb[1] === target[3], "breadcrumb after the click", JSON.stringify(crumb));
    const current = await page.$eval("#tree .row.current", (r) => r.dataset.path);
    check(current === target[2], "tree's current folder after the click", current);
    await page.keyboard.press("Escape");
    const back = await page.$$eval("#crumbs button", (bs) => bs.map((b) => b.textContent));
    check(back.length === 1 && back[0] === "E:\\", "breadcrumb after Escape", JSON.stringify(back));
  }

  if (names) {
    // Search by a name beyond ASCII, then show it.
    await page.type("#search", "Ωμέγα 日本");
    await page.waitForSelector("#found li[data-kind]", { timeout: 5000 });
    const found = await page.$$eval("#found li", (ls) => ls.map((l) => l.textContent));
    check(found.includes("E:\\Hostile\\Grüße Ωμέγα 日本.mkv"), "search by a name beyond ASCII", JSON.stringify(found));
    await page.click("#found li[data-kind=file]");
    const crumb = await page.$$eval("#crumbs button", (bs) => bs.map((b) => b.textContent));
    check(crumb.join("/") === "E:\\/Hostile", "the found file's folder is shown", JSON.stringify(crumb));

    // Names that look like markup are text and run nothing.
    await page.$eval("#search", (s) => { s.value = ""; });
    await page.type("#search", "<");
    await page.waitForFunction(() => [...document.querySelectorAll("#found li")].some((l) => l.textContent.includes("<")),
      { timeout: 5000 });
    const hostile = await page.$$eval("#found li", (ls) => ls.map((l) => l.textContent));
    for (const name of ["<img src=x onerror=alert(1)>.bin", "<!--<script>x", "<b>bold"]) {
      check(hostile.includes("E:\\Hostile\\" + name), "hostile name shown as text: " + name, JSON.stringify(hostile));
    }
    const tree = await page.$$eval("#tree .row .name", (ns) => ns.map((n) => n.textContent));
    check(tree.some((t) => t.includes("<b>bold")), "hostile name in the tree as text");
    const elements = await page.evaluate(() => ({ img: document.querySelectorAll("img").length,
      b: document.querySelectorAll("b").length, script: document.scripts.length, alerts: window.__alerts }));
    check(elements.img === 0 && elements.b === 0 && elements.script === 2 && elements.alerts === 0,
      "no element or script of a name's", JSON.stringify(elements));
  }

  // Ranked on disk, the page totals the bytes on disk, as --folders 1 and
  // --types 1 do with --on-disk 1.
  const onDiskPath = join(scratch, stem + ".on-disk.html");
  writeFileSync(onDiskPath, run("--format", "html", "--on-disk", "1"));
  const onDiskUrl = pathToFileURL(onDiskPath).href;
  page.removeAllListeners("request");
  page.on("request", (r) => {
    if (r.url() === onDiskUrl) return r.continue();
    requests.push(r.url());
    r.abort();
  });
  await page.goto(onDiskUrl, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 10000 });
  const onDiskRoot = lines(run("--folders", "1", "--depth", "0", "--on-disk", "1", "--min-bytes", "1"))[0];
  const onDiskTotal = await page.$eval("#fact-total", (e) => Number(e.dataset.bytes));
  check(onDiskRoot && onDiskTotal === onDiskRoot.on_disk, "root total on disk",
    onDiskTotal + " vs " + (onDiskRoot && onDiskRoot.on_disk));
  const onDiskTypes = lines(run("--types", "1", "--on-disk", "1", "--min-bytes", "1", "--limit", "0"))
    .map((t) => ({ ext: t.ext, on_disk: t.on_disk }));
  const shownOnDisk = (await page.$$eval("#types tbody tr", (rs) => rs.map((r) => ({ ext: r.dataset.ext,
    on_disk: Number(r.dataset.onDisk) })))).filter((t) => t.on_disk > 0);
  check(key(shownOnDisk) === key(onDiskTypes), "types table on disk",
    key(shownOnDisk) + " vs " + key(onDiskTypes));

  check(errors.length === 0, "no console error", JSON.stringify(errors));
  check(requests.length === 0, "no network request", JSON.stringify(requests));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(passed + " passed, " + failed + " failed");
process.exit(failed ? 1 : 0);
