// The playground in a real browser: Debian's chromium driven by
// playwright-core. Starts quenza-web on a free port, loads the page, types
// Markdown, changes the style and the page size, renders, checks the PDF
// preview and the download, and leaves a screenshot for a human to look at.
//
// Environment: QUENZA_WEB_BIN (the program), QUENZA_WEB_ARTIFACTS (where the
// screenshot and the downloaded PDF go). Exits 77 (skipped) when chromium
// cannot start.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.log("SKIP: playwright-core is not installed (scripts/deps/quenza-web.sh): " + e.message);
  process.exit(77);
}

const bin = process.env.QUENZA_WEB_BIN;
const artifacts = process.env.QUENZA_WEB_ARTIFACTS || tmpdir();
mkdirSync(artifacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), "quenza-playground-"));
mkdirSync(join(work, "tmp"));

function startServer() {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, TMPDIR: join(work, "tmp") };
    for (const k of ["QUENZA_WEB_MAX_QUEUE", "FENNICK_ENV", "PORT"]) delete env[k];
    // Auto-render sends more renders than the default per-minute allowance
    // over a whole run; refusals are driven by hand below.
    env.QUENZA_WEB_MAX_RENDERS_PER_MINUTE = "1000";
    const child = spawn(bin, ["--port", "0", "--bind", "127.0.0.1"], { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    const timer = setTimeout(() => reject(new Error("quenza-web did not start: " + out)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /ready to lead at (http:\/\/[^\s]+)/.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on("exit", (code) => reject(new Error("quenza-web exited with " + code)));
  });
}

// Polls a condition evaluated in the page. (The page's policy forbids
// evaluating strings, which the driver's own waiting would do.)
async function pollUntil(page, predicate, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate)) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + predicate.toString());
    await new Promise((r) => setTimeout(r, 100));
  }
}

function pdfText(bytes) {
  const file = join(work, "check.pdf");
  writeFileSync(file, bytes);
  return {
    text: execFileSync("pdftotext", ["-layout", file, "-"]).toString(),
    info: execFileSync("pdfinfo", [file]).toString(),
  };
}

const { child, url } = await startServer();
// However the script ends, the service goes with it (a stray one would keep
// the test's output open and hold it to its time limit).
process.on("exit", () => child.kill("SIGKILL"));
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
    throw null;
  }
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });

  // The page loads, its script runs under the policy, and the first sample renders.
  await page.goto(url + "/");
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  assert.match(await page.inputValue("#markdown"), /# A tour of quenza/);
  assert.equal(await page.$$eval("#sample-select option", (o) => o.length), 4);

  // Type a document, pick the book style and A5, render.
  await page.fill("#markdown", "");
  await page.click("#markdown");
  // A shell comment in fenced code comes first: it does not name the PDF.
  await page.keyboard.type("```sh\n# not the title\n```\n\n# Playground check\n\nHello from a real browser, typed key by key.\n\n- one\n- two\n");
  await page.selectOption("#style", "book");
  await page.selectOption("#page-size", "a5");
  // On a loaded machine auto-render may send the book style before A5 is
  // chosen: the reply waited for is the one with both.
  const replyPromise = page.waitForResponse((r) => r.url().endsWith("/render") &&
    /(^|&)style=book(&|$)/.test(r.request().postData() || "") &&
    /(^|&)page_size=a5(&|$)/.test(r.request().postData() || ""), { timeout: 30000 });
  await page.click("#render-btn");
  const reply = await replyPromise;
  assert.equal(reply.status(), 200);
  const form = new URLSearchParams(reply.request().postData());
  assert.equal(form.get("page_size"), "a5");
  assert.equal(form.get("pageless"), "false");
  assert.match(form.get("markdown"), /^```sh\n# not the title\n```\n\n# Playground check/);
  await pollUntil(page, () => /^Ready — \d+ KB of PDF, rendered in \d+\.\d\d s\.$/.test(
    document.getElementById("status").textContent), 30000);

  // The preview shows the PDF through a browser object address.
  const previewSrc = await page.getAttribute("#preview", "src");
  assert.match(previewSrc, /^blob:/);
  const fallbackShown = await page.isVisible("#preview-fallback");
  // The frame shows the object address of the PDF the service sent (the
  // page's policy does not let scripts read blob addresses back).
  assert.equal(await page.getAttribute("#download-link", "href"), previewSrc);
  assert.equal(await page.getAttribute("#open-tab", "href"), previewSrc);
  if (!fallbackShown) {
    // The browser's PDF viewer opens inside the frame. The viewer of the
    // PDF shown before (the first sample's) is there from the start, and
    // the frame may still show that PDF for a while on a loaded machine:
    // it is a viewer inside the frame of this PDF that is waited for.
    const showing = () => page.frames().find((f) => f.url() === previewSrc);
    const viewerIn = (frame) => frame.childFrames().some((c) => c.url().startsWith("chrome-extension://"));
    const end = Date.now() + 15000;
    while (!(showing() && viewerIn(showing())) && Date.now() < end) await page.waitForTimeout(100);
    assert.ok(showing(), "no frame shows " + previewSrc);
    assert.ok(viewerIn(showing()), "the PDF viewer did not open");
    await page.waitForTimeout(500);  // let the viewer paint the page for the screenshot
  }
  await page.screenshot({ path: join(artifacts, "playground.png"), fullPage: false });

  // Download: named after the first heading.
  const downloadPromise = page.waitForEvent("download");
  if (fallbackShown) await page.click("#fallback-download");
  else await page.click("#download-link");
  const download = await downloadPromise;
  assert.equal(download.suggestedFilename(), "playground-check.pdf");
  const saved = join(artifacts, "playground-download.pdf");
  await download.saveAs(saved);
  // The downloaded file is the previewed PDF: the typed text on an A5 page.
  const pdf = readFileSync(saved);
  assert.equal(pdf.subarray(0, 5).toString(), "%PDF-");
  const { text, info } = pdfText(pdf);
  assert.match(text, /Playground check/);
  assert.match(text, /typed key by key/);
  assert.match(info, /Page size:\s+419\.\d+ x 595\.\d+ pts/);

  // A refused knob shows the service's message.
  await page.click("#tab-themes");
  await page.fill("#code-theme", "nonesuch");
  await page.click("#render-btn");
  await pollUntil(page, () => !document.getElementById("error-box").hidden, 30000);
  assert.equal(await page.textContent("#error-box pre"), "unknown code theme 'nonesuch'");
  assert.equal(await page.textContent("#status"), "Something in the document or knobs made the renderer unhappy.");
  // The preview, still showing the older PDF, says it was not replaced and
  // why (the message itself may be out of sight below the editor).
  assert.equal(await page.textContent("#preview-stale"), "Not updated: unknown code theme 'nonesuch'");
  assert.equal(await page.isVisible("#preview-stale"), true);
  assert.equal(await page.evaluate(() => document.getElementById("workbench").classList.contains("stale")), true);
  await page.fill("#code-theme", "");
  await pollUntil(page, () => document.getElementById("preview-stale").hidden &&
    !document.getElementById("workbench").classList.contains("stale"), 30000);

  // The state travels in the address: a fresh page restores it.
  await pollUntil(page, () => location.hash.startsWith("#d="), 5000);
  const shared = page.url();
  const other = await context.newPage();
  await other.goto(shared);
  await pollUntil(other, () => document.getElementById("markdown").value.includes("\n# Playground check"), 10000);
  assert.equal(await other.inputValue("#style"), "book");
  assert.equal(await other.inputValue("#page-size"), "a5");

  // Knobs: pageless turns the header and footer off; arrow keys move between
  // tabs; the light/dark toggle is remembered; a sample renders at once.
  await page.click("#tab-document");
  await page.check("#pageless");
  assert.equal(await page.isDisabled("#header"), true);
  assert.equal(await page.isVisible("#pageless-hint"), true);
  await page.uncheck("#pageless");
  assert.equal(await page.isDisabled("#header"), false);
  await page.focus("#tab-document");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.getAttribute("#tab-advanced", "aria-selected"), "true");
  assert.equal(await page.isVisible("#custom-css"), true);
  await page.keyboard.press("Home");
  assert.equal(await page.getAttribute("#tab-document", "aria-selected"), "true");
  await page.keyboard.press("End");
  assert.equal(await page.getAttribute("#tab-advanced", "aria-selected"), "true");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-advanced");
  const before = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  await page.click("#theme-toggle");
  const after = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  assert.notEqual(after, before);
  assert.equal(await page.evaluate(() => localStorage.getItem("quenza-theme")), after);
  assert.equal(await page.textContent("#theme-toggle"), after === "dark" ? "☀️" : "🌙");
  // A sample does not replace the user's own text without asking. (The
  // question is answered by a stand-in for the browser's dialog: native
  // dialogs under the driver were answered twice or not at all on a busy
  // machine.)
  await page.evaluate(() => {
    window.asked = [];
    window.answer = false;
    window.confirm = (message) => { window.asked.push(message); return window.answer; };
  });
  const ownText = await page.inputValue("#markdown");
  await page.selectOption("#sample-select", "1");
  await pollUntil(page, () => window.asked.length === 1, 10000);
  assert.equal(await page.inputValue("#markdown"), ownText);
  assert.equal(await page.inputValue("#sample-select"), "");
  const sampleReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    (r.request().postData() || "").includes("Lighthouse"), { timeout: 30000 });
  await page.evaluate(() => { window.answer = true; });
  await page.selectOption("#sample-select", "1");  // "Book excerpt"
  assert.equal((await sampleReply).status(), 200);
  const asked = await page.evaluate(() => window.asked);
  assert.equal(asked.length, 2);
  assert.match(asked[1], /Replace your document with the sample .Book excerpt./);
  assert.equal(await page.inputValue("#sample-select"), "");
  assert.match(await page.inputValue("#markdown"), /^# The Lighthouse Keeper's Ledger/);

  // From the keyboard, arrow keys on the closed list (which change its value
  // at once) only show a sample; Enter loads it, and leaving the list loads
  // nothing. (Auto-render is off here so that no render's status line
  // replaces the hint.)
  await pollUntil(page, () => !document.getElementById("render-btn").disabled, 30000);
  await page.uncheck("#auto-render");
  await page.fill("#markdown", "# Keyboard\n");
  await page.evaluate(() => { window.asked = []; window.answer = true; });
  const statusBefore = await page.textContent("#status");
  await page.focus("#sample-select");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.inputValue("#sample-select"), "1");
  assert.equal(await page.textContent("#status"), "Press Enter to load the sample \u201cBook excerpt\u201d.");
  await page.keyboard.press("Tab");
  assert.equal(await page.inputValue("#sample-select"), "");
  assert.equal(await page.inputValue("#markdown"), "# Keyboard\n");
  assert.equal(await page.textContent("#status"), statusBefore);  // the hint goes with the list's focus
  await page.focus("#sample-select");
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.inputValue("#markdown"), "# Keyboard\n");
  const keyedReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    (r.request().postData() || "").includes("Reading+on+screens"), { timeout: 30000 });
  await page.keyboard.press("Enter");
  assert.equal((await keyedReply).status(), 200);
  assert.deepEqual(await page.evaluate(() => window.asked), [
    "Replace your document with the sample \u201cScreen reading\u201d? Your text will be lost."]);
  assert.match(await page.inputValue("#markdown"), /^# Reading on screens/);
  await page.check("#auto-render");

  await other.close();

  // The tab labels can be read in both schemes: the style sheet gives every
  // button white text for a blue fill, which the unfilled tabs must not keep.
  // (Colours change with a short transition: the contrast is polled.)
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
    await pollUntil(page, () => {
      const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const back = lum(rgb(getComputedStyle(document.documentElement).backgroundColor));  // the page's own
      return ["tab-document", "tab-themes"].every((id) => {
        const text = lum(rgb(getComputedStyle(document.getElementById(id)).color));
        return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05) >= 4.5;
      });
    }, 5000);
  }

  // A reload keeps a custom page size written with its unit.
  await page.click("#tab-document");
  await page.fill("#page-size-custom", "100x200mm");
  await pollUntil(page, () => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").page_size === "100x200mm", 5000);
  await pollUntil(page, () => location.hash.length > 3 && !document.getElementById("render-btn").disabled, 30000);
  await page.waitForTimeout(500);  // the address is written after the local copy
  await page.reload();
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  assert.equal(await page.inputValue("#page-size-custom"), "100x200mm");

  // Keystrokes right before a reload are not lost in the quiet time before
  // a save (the reload goes to the address as it was).
  await page.click("#markdown");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("Last words.");
  await page.reload();
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  assert.match(await page.inputValue("#markdown"), /Last words\.$/);
  assert.equal(await page.inputValue("#page-size-custom"), "100x200mm");

  // A size then picked from the list replaces the custom one (which went on
  // overriding it).
  const letterReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    /(^|&)page_size=letter(&|$)/.test(r.request().postData() || ""), { timeout: 30000 });
  await page.selectOption("#page-size", "letter");
  assert.equal(await page.inputValue("#page-size-custom"), "");
  await page.click("#render-btn");
  assert.equal((await letterReply).status(), 200);

  // A shared link pasted into the address bar of the open page changes only
  // the fragment; its document still replaces the one shown.
  const pasted = { markdown: "# Pasted link\n", style: "sepia", page_size: "letter" };
  const pastedReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    (r.request().postData() || "").includes("Pasted+link"), { timeout: 30000 });
  await page.evaluate((h) => { location.hash = h; }, "#d=" + Buffer.from(JSON.stringify(pasted)).toString("base64url"));
  assert.equal((await pastedReply).status(), 200);
  assert.equal(await page.inputValue("#markdown"), "# Pasted link\n");
  assert.equal(await page.inputValue("#style"), "sepia");
  // Going back in the history to an address the page wrote earlier does
  // not bring back the older text.
  await pollUntil(page, () => location.hash.startsWith("#d=z"), 5000);  // saved again by the page
  const older = await page.evaluate(() => location.hash);
  await page.click('nav a[href="#features"]');
  await page.click("#markdown");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("Newer words.");
  await pollUntil(page, () => location.hash.startsWith("#d="), 5000);
  await page.goBack();
  assert.equal(await page.evaluate(() => location.hash), older);
  await page.waitForTimeout(500);  // time for the page to (wrongly) apply it
  assert.equal(await page.inputValue("#markdown"), "# Pasted link\nNewer words.");

  // Turned away by the rate limit, auto-render tries again by itself once
  // the reply's wait is over.
  let refused = 0;
  await page.route("**/render", (route) => {
    if (refused++ === 0) return route.fulfill({ status: 429, headers: { "Retry-After": "1" }, body: "too many renders" });
    return route.continue();
  });
  // The refusal shows only until the retry succeeds (a second later), which
  // polling can miss on a loaded machine: the page notes what it showed.
  await page.evaluate(() => {
    const box = document.getElementById("error-box");
    window.refusalShown = null;
    new MutationObserver(() => {
      if (!box.hidden && window.refusalShown === null) window.refusalShown = document.getElementById("status").textContent;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.click("#render-btn");
  await pollUntil(page, () => window.refusalShown !== null, 10000);
  assert.match(await page.evaluate(() => window.refusalShown), /busy or slow/);
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 15000);
  assert.ok(refused >= 2);
  await page.unroute("**/render");

  // While a refusal's wait lasts, edits do not ask again (each would be
  // refused, and counted against the allowance): the next render goes out
  // once the wait is over. Delays only make it later.
  const sent = [];
  await page.route("**/render", (route) => {
    sent.push(Date.now());
    if (sent.length === 1) return route.fulfill({ status: 429, headers: { "Retry-After": "3" }, body: "too many renders" });
    return route.continue();
  });
  await page.click("#render-btn");
  await pollUntil(page, () => !document.getElementById("error-box").hidden, 10000);
  assert.match(await page.textContent("#status"), /busy or slow.* The preview renders again in 3 s\.$/);
  await page.click("#markdown");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" More.");
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 15000);
  assert.equal(sent.length, 2);
  assert.ok(sent[1] - sent[0] >= 2900, "asked again after " + (sent[1] - sent[0]) + " ms");
  await page.unroute("**/render");

  // A shared link whose first render is refused: nothing to download or
  // open yet (the links used to save the page itself as "quenza.pdf").
  const refusedState = { markdown: "# Mine\n\ntext", style: "default", theme: "", code_theme: "nonesuch",
    page_size: "a4", margin: "20", language: "en", header: "", footer: "", pageless: false, hyphenate: false, custom_css: "" };
  const fresh = await context.newPage();
  await fresh.goto(url + "/#d=" + Buffer.from(JSON.stringify(refusedState)).toString("base64url"));
  await pollUntil(fresh, () => !document.getElementById("error-box").hidden, 30000);
  for (const id of ["download-link", "open-tab", "fallback-download", "fallback-open"]) {
    assert.equal(await fresh.getAttribute("#" + id, "href"), null, id);
    assert.equal(await fresh.getAttribute("#" + id, "aria-disabled"), "true", id);
  }
  await fresh.close();

  // A phone-sized window: nothing sticks out sideways.
  const narrow = await browser.newContext({ viewport: { width: 360, height: 740 } });
  const phone = await narrow.newPage();
  await phone.goto(url + "/");
  await pollUntil(phone, () => document.getElementById("status").textContent !== "Ready.", 30000);
  assert.deepEqual(await phone.evaluate(() => [document.documentElement.scrollWidth, innerWidth]), [360, 360]);
  await phone.screenshot({ path: join(artifacts, "playground-narrow.png"), fullPage: true });
  await narrow.close();

  const csp = problems.filter((p) => /Content Security Policy|Refused to/.test(p));
  assert.deepEqual(csp, [], "policy violations: " + csp.join("; "));
  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground: ok (preview " + (fallbackShown ? "fallback links" : "inline frame") + "); screenshot in " +
    join(artifacts, "playground.png"));
} catch (e) {
  if (e !== null) {
    console.error(e);
    process.exitCode = 1;
  }
} finally {
  if (browser) await browser.close();
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
