// Headless Chromium from PATH (Debian's chromium), started as the browser
// tests and the bench start it: no network of its own, no first-run work, a
// fresh profile in `profile`, and no sandbox only when running as root.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import puppeteer from "puppeteer-core";

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(name + " is not on PATH (scripts/setup installs it)");
}

export function launchChromium(profile) {
  const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--user-data-dir=" + profile, "--window-size=1400,1000"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: onPath("chromium"), headless: true, args,
    defaultViewport: { width: 1400, height: 1000 } });
}
