// The time from opening an HTML report in headless Chromium until it is
// interactive (the page has drawn its treemap and tree and marked the body
// ready), the median of RUNS fresh pages, and the time a zoom into the
// largest folder takes. A measurement for scripts/bench, not a test.
//   node time_to_interactive.mjs PAGE [RUNS]
import { copyFileSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium } from "./launch.mjs";

const [source, runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const work = mkdtempSync(join(tmpdir(), "qm-interactive-"));
const page_path = join(work, "report.html");  // a page must end in .html to be read as one
copyFileSync(source, page_path);
const browser = await launchChromium(join(work, "profile"));
const times = [], zooms = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage();
    const start = performance.now();
    await page.goto(pathToFileURL(page_path).href, { waitUntil: "load" });
    await page.waitForSelector("body[data-ready]", { timeout: 60000 });
    times.push((performance.now() - start) / 1000);
    zooms.push(await page.evaluate(() => {
      const row = document.querySelector("#tree .row[data-folder]:not(.current)");
      const t0 = performance.now();
      row?.click();
      return (performance.now() - t0) / 1000;
    }));
    await page.close();
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const bytes = statSync(source).size;
console.log(`page ${(bytes / 1e6).toFixed(2)} MB, interactive in ${median(times).toFixed(2)} s ` +
  `(median of ${runs}; target <= 3 s): ${median(times) <= 3 ? "met" : "missed"}; ` +
  `a zoom into a folder ${median(zooms).toFixed(3)} s`);
