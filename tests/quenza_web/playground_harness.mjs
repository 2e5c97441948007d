// What the playground's browser tests share: Debian's chromium driven by
// playwright-core, quenza-web started on a free port, and waits for what
// the page shows.
//
// Environment: QUENZA_WEB_BIN (the program), QUENZA_WEB_ARTIFACTS (where
// screenshots and downloads go). A test exits 77 (skipped) when the driver
// is missing or chromium cannot start.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.log("SKIP: playwright-core is not installed (scripts/deps/quenza-web.sh): " + e.message);
  process.exit(77);
}

export const artifacts = process.env.QUENZA_WEB_ARTIFACTS || tmpdir();
mkdirSync(artifacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), "quenza-playground-"));
mkdirSync(join(work, "tmp"));

// Every bound below is what a quiet machine needs, times PATIENCE: a
// machine busy with other work can be several times slower, and a bound
// only ends a run that hangs; no wait is paced by it.
export const PATIENCE = 4;

const servers = [];
// However the script ends, the services go with it (a stray one would keep
// the test's output open and hold it to its time limit).
process.on("exit", () => { for (const s of servers) s.kill("SIGKILL"); });

// Auto-render sends more renders than the default per-minute allowance
// over a whole run: a test's service allows many unless told otherwise.
export function startServer(perMinute = "1000") {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, TMPDIR: join(work, "tmp") };
    for (const k of ["QUENZA_WEB_MAX_QUEUE", "FENNICK_ENV", "PORT"]) delete env[k];
    env.QUENZA_WEB_MAX_RENDERS_PER_MINUTE = perMinute;
    const child = spawn(process.env.QUENZA_WEB_BIN, ["--port", "0", "--bind", "127.0.0.1"],
      { env, stdio: ["ignore", "pipe", "inherit"] });
    servers.push(child);
    let out = "";
    const timer = setTimeout(() => reject(new Error("quenza-web did not start: " + out)), 20000 * PATIENCE);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /ready to lead at (http:\/\/[^\s]+)/.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on("exit", (code) => reject(new Error("quenza-web exited with " + code)));
  });
}

// Runs `body(browser)` in a fresh chromium and ends the process's services
// and files after it: exit status 0 when it passes, 1 when it throws, 77
// when chromium cannot start.
export async function withBrowser(body) {
  let browser;
  try {
    try {
      browser = await chromium.launch({
        executablePath: "/usr/bin/chromium",
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      });
    } catch (e) {
      console.log("SKIP: chromium cannot start: " + e.message.split("\n")[0]);
      process.exitCode = 77;
      return;
    }
    await body(browser);
  } catch (e) {
    console.error(e);
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close();
    for (const s of servers) s.kill("SIGTERM");
    rmSync(work, { recursive: true, force: true });
  }
}

export async function patientContext(browser, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(30000 * PATIENCE);
  return context;
}

// The page's own errors, and the console errors of its own scripts. (The
// browser's PDF viewer reports its own troubles, a style sheet of its own
// not loaded on a busy machine, in the page's console: those do not count.)
export function watchProblems(page, problems, where = "") {
  page.on("pageerror", (e) => problems.push(`page error${where}: ` + e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/^chrome(-extension)?:/.test(m.location().url))
      problems.push(`console${where}: ` + m.text() + " (" + m.location().url + ")");
  });
}

// Polls a condition evaluated in the page. (The page's policy forbids
// evaluating strings, which the driver's own waiting would do.)
export async function pollUntil(page, predicate, timeout, arg) {
  const end = Date.now() + timeout * PATIENCE;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + predicate.toString());
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function pollUntilAsync(check, what, timeout) {
  const end = Date.now() + timeout * PATIENCE;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Evaluated in a tab: it edits the draft, or shows it read-only under the
// line that says another tab edits it.
export const editsHere = () => document.getElementById("workbench").dataset.editing === "here";
export const readOnlyHere = () => document.getElementById("workbench").dataset.editing === "elsewhere" &&
  !document.getElementById("editing-elsewhere").hidden && document.getElementById("markdown").readOnly;

// Every question a tab asks (the browser's dialog stood in for: native
// dialogs under the driver were answered twice or not at all on a busy
// machine). `answer` is what each is answered.
export async function recordQuestions(context, asked, answer = false) {
  await context.exposeFunction("questionAsked", (m) => { asked.push(m); });
  await context.addInitScript((a) => {
    window.confirm = (message) => { window.questionAsked(message); return a; };
  }, answer);
}

// A new tab at `address`, once the page has started (it edits the draft).
export async function openTab(context, address, problems, where) {
  const tab = await context.newPage();
  watchProblems(tab, problems, where);
  await tab.goto(address);
  await pollUntil(tab, editsHere, 10000);
  return tab;
}

// Puts the caret where `keys` take it in the editor and types `text`.
export async function typeAt(tab, keys, text, delay = 0) {
  await tab.click("#markdown");
  for (const key of keys) await tab.keyboard.press(key);
  await tab.keyboard.type(text, { delay });
}

// The status line says a render is done (well or not).
export function renderDone() {
  return /^(Ready —|Something|The renderer)/.test(document.getElementById("status").textContent);
}

// The preview has settled: the viewer in view shows the PDF the links name
// (the newest), and no newer one is still loading beneath it.
export function previewSettled() {
  const p = document.getElementById("preview");
  return p.tagName === "EMBED" && !p.hidden && p.src.split("#")[0] === document.getElementById("download-link").href &&
    !document.querySelector(".preview-stack embed.loading");
}

// The preview no longer shows the PDF it showed at `old` (its address): a
// newer one has taken its place and settled.
export function previewReplaced(old) {
  const p = document.getElementById("preview");
  return p.src !== old && p.src.split("#")[0] === document.getElementById("download-link").href &&
    !document.querySelector(".preview-stack embed.loading");
}

// The page number in the toolbar of chromium's PDF viewer in view: what the
// reader sees. (The viewer is a frame of the browser's own, reached
// through the driver.)
export async function viewerPage(page) {
  const src = await page.getAttribute("#preview", "src");
  for (const f of page.frames()) {
    if (!f.url().startsWith("chrome-extension://") || !f.childFrames().some((c) => c.url() === src)) continue;
    return f.evaluate(() => {
      const toolbar = document.querySelector("pdf-viewer")?.shadowRoot?.querySelector("viewer-toolbar");
      const selector = toolbar?.shadowRoot?.querySelector("viewer-page-selector");
      return selector ? Number(selector.shadowRoot.querySelector("input").value) : null;
    });
  }
  return null;
}

// The page's address names this state (its "#d=" part decodes to it): the
// page has saved it there. Evaluated in the page.
export async function addressHolds(expected) {
  if (!location.hash.startsWith("#d=")) return false;
  try {
    const payload = location.hash.slice(3), packed = payload.startsWith("z");
    const b = (packed ? payload.slice(1) : payload).replace(/-/g, "+").replace(/_/g, "/");
    let bytes = Uint8Array.from(atob(b + "===".slice((b.length + 3) % 4)), (c) => c.charCodeAt(0));
    if (packed) {
      const inflated = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
      bytes = new Uint8Array(await new Response(inflated).arrayBuffer());
    }
    const state = JSON.parse(new TextDecoder().decode(bytes));
    return Object.entries(expected).every(([k, v]) => state[k] === v);
  } catch (e) {
    return false;
  }
}

export function pdfText(bytes) {
  const file = join(work, "check.pdf");
  writeFileSync(file, bytes);
  return {
    text: execFileSync("pdftotext", ["-layout", file, "-"]).toString(),
    info: execFileSync("pdfinfo", [file]).toString(),
  };
}
