// Time from the last keystroke in the playground's editor to the new PDF
// page in view, in Debian's chromium (1440x900, auto-render on), and how
// long the preview shows no page meanwhile. Run by hand:
//
//   NODE_PATH=.cache/quenza_web/node_modules node bench/quenza_web/preview_latency.mjs [build/bin/quenza-web] [trials]
//
// Each trial types one character at the start of the first heading and
// then screenshots the preview's box as fast as chromium gives them (one
// every 30-60 ms) until the render is done and the view has settled. The
// new page is "in view" at the first screenshot from which on the box looks
// as it finally does; "no page" counts the time of screenshots that show no
// paper with print on it (an empty frame, a viewer still loading).
// DUMP=dir keeps every fourth screenshot there, to look at.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { showsPage } from "../../tests/quenza_web/preview_pixels.mjs";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const bin = process.argv[2] || "build/bin/quenza-web";
const trials = Number(process.argv[3] || 9);
const work = mkdtempSync(join(tmpdir(), "quenza-latency-"));

const server = await new Promise((resolve, reject) => {
  const env = { ...process.env, TMPDIR: work, QUENZA_WEB_MAX_RENDERS_PER_MINUTE: "100000" };
  const child = spawn(bin, ["--port", "0", "--bind", "127.0.0.1"], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const m = /ready to lead at (http:\/\/[^\s]+)/.exec(out);
    if (m) resolve({ child, url: m[1] });
  });
  child.on("exit", (code) => reject(new Error("quenza-web exited with " + code)));
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
const status = () => page.evaluate(() => document.getElementById("status").textContent);

async function settle(clip) {
  // The view has settled when two screenshots 400 ms apart are the same.
  let last = await page.screenshot({ clip });
  for (;;) {
    await page.waitForTimeout(400);
    const now = await page.screenshot({ clip });
    if (now.equals(last) && showsPage(now)) return now;
    last = now;
  }
}

try {
  await page.goto(server.url + "/");
  await page.evaluate(() => localStorage.clear());
  await page.goto(server.url + "/");
  while (!(await status()).startsWith("Ready —")) await page.waitForTimeout(100);
  // The page is scrolled so that the editor and the preview are both in
  // view, as someone typing sees them; the box is taken in the viewport.
  await page.evaluate(() => document.getElementById("playground").scrollIntoView());
  const clip = await page.evaluate(() => {
    const r = document.querySelector(".preview-box").getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const results = [];
  for (let t = 0; t < trials; t++) {
    await settle(clip);
    await page.focus("#markdown");
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("End");
    await page.keyboard.type(String.fromCharCode(65 + t));
    const t0 = Date.now();
    const samples = [];
    let readyAt = 0;
    for (;;) {
      samples.push({ at: Date.now() - t0, png: await page.screenshot({ clip }) });
      const s = await status();
      if (!readyAt && s.startsWith("Ready —") && samples.length > 5 && Date.now() - t0 > 800) readyAt = Date.now();
      if (readyAt && Date.now() - readyAt > 2500) break;
    }
    const final = samples[samples.length - 1].png;
    let visible = samples.length - 1;
    while (visible > 0 && samples[visible - 1].png.equals(final)) visible--;
    let blank = 0;
    for (let i = 0; i + 1 < samples.length; i++) if (!showsPage(samples[i].png)) blank += samples[i + 1].at - samples[i].at;
    results.push({ visible: samples[visible].at, blank });
    if (process.env.DUMP) {
      for (let i = 0; i < samples.length; i += 4) writeFileSync(`${process.env.DUMP}/t${t}-${i}-${samples[i].at}.png`, samples[i].png);
    }
    console.log(`trial ${t + 1}: new page in view after ${samples[visible].at} ms, no page for ${blank} ms (${samples.length} screenshots)`);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const v = results.map((r) => r.visible), b = results.map((r) => r.blank);
  console.log(`median: keystroke to new page ${median(v)} ms (${Math.min(...v)}-${Math.max(...v)}), ` +
    `no page ${median(b)} ms (${Math.min(...b)}-${Math.max(...b)})`);
} finally {
  await browser.close();
  server.child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
