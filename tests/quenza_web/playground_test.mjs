// The playground in a real browser: Debian's chromium driven by
// playwright-core. Starts quenza-web on a free port, loads the page, types
// Markdown, changes the style and the page size, renders, checks the PDF
// preview and the download, and leaves a screenshot for a human to look at.
// (What several tabs do with the one saved draft: playground_drafts_test.mjs.)
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { showsPage } from "./preview_pixels.mjs";
import {
  PATIENCE, artifacts, startServer, withBrowser, patientContext, watchProblems, pollUntil, pollUntilAsync,
  renderDone, previewSettled, previewReplaced, viewerPage, addressHolds, pdfText,
} from "./playground_harness.mjs";

const { url } = await startServer();
// A second service allows a single render a minute, for a real refusal.
const limitedServer = await startServer("1");
await withBrowser(async (browser) => {
  const context = await patientContext(browser, { acceptDownloads: true, viewport: { width: 1280, height: 1000 } });
  const page = await context.newPage();
  const problems = [];
  watchProblems(page, problems);

  // The page loads, its script runs under the policy, and the first sample renders.
  await page.goto(url + "/");
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  assert.match(await page.inputValue("#markdown"), /# A tour of quenza/);
  assert.equal(await page.$$eval("#sample-select option", (o) => o.length), 4);

  // A real refusal: the second service allows one render a minute, which
  // the page's first render takes; Render is then refused. Its wait (up to
  // a minute) runs beside the rest of the test and is checked at the end.
  const limitedContext = await patientContext(browser, { viewport: { width: 1280, height: 1000 } });
  const limited = await limitedContext.newPage();
  limited.on("pageerror", (e) => problems.push("page error: " + e.message));
  await limited.goto(limitedServer.url + "/");
  await pollUntil(limited, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  await limited.evaluate(() => {
    // Every state the page goes through, as it happens.
    const status = document.getElementById("status");
    const button = document.getElementById("render-btn");
    const box = document.getElementById("error-box");
    window.seen = [];
    new MutationObserver(() => window.seen.push({ text: status.textContent, disabled: button.getAttribute("aria-disabled") === "true", error: !box.hidden }))
      .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await limited.click("#render-btn");
  await pollUntil(limited, () => /available again in \d+ s/.test(document.getElementById("status").textContent), 10000);
  const firstWait = Number(/in (\d+) s/.exec(await limited.textContent("#status"))[1]);
  assert.ok(firstWait > 1 && firstWait <= 61, "a wait of " + firstWait + " s");
  assert.equal(await limited.getAttribute("#render-btn", "aria-disabled"), "true");
  // The wait counts down.
  await pollUntil(limited, (n) => new RegExp("in " + (n - 1) + " s").test(document.getElementById("status").textContent),
    10000, firstWait);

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
    /(^|&)page_size=a5(&|$)/.test(r.request().postData() || ""), { timeout: 30000 * PATIENCE });
  await page.click("#render-btn");
  const reply = await replyPromise;
  assert.equal(reply.status(), 200);
  const form = new URLSearchParams(reply.request().postData());
  assert.equal(form.get("page_size"), "a5");
  assert.equal(form.get("pageless"), "false");
  assert.match(form.get("markdown"), /^```sh\n# not the title\n```\n\n# Playground check/);
  await pollUntil(page, () => /^Ready — \d+ KB of PDF, rendered in \d+\.\d\d s\.$/.test(
    document.getElementById("status").textContent), 30000);

  // The preview shows the PDF through a browser object address, fitted to
  // the width and without the viewer's thumbnail pane.
  const fallbackShown = await page.isVisible("#preview-fallback");
  if (!fallbackShown) await pollUntil(page, previewSettled, 15000);
  const previewSrc = await page.getAttribute("#preview", "src");
  assert.match(previewSrc, /^blob:[^#]+#page=1&view=FitH&navpanes=0$/);
  // The links name the same PDF (the page's policy does not let scripts
  // read blob addresses back).
  assert.equal(await page.getAttribute("#download-link", "href"), previewSrc.split("#")[0]);
  assert.equal(await page.getAttribute("#open-tab", "href"), previewSrc.split("#")[0]);
  if (!fallbackShown) {
    // The browser's PDF viewer opened with the document.
    await pollUntilAsync(async () => (await viewerPage(page)) === 1, "the PDF viewer to show page 1", 15000);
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
  const themeMessage = "unknown code theme 'nonesuch' (the names are listed under Code theme on the playground page, GET /)";
  assert.equal(await page.textContent("#error-box pre"), themeMessage);
  assert.equal(await page.textContent("#status"), "Something in the document or knobs made the renderer unhappy.");
  // The preview, still showing the older PDF, says it was not replaced and
  // why (the message itself may be out of sight below the editor).
  assert.equal(await page.textContent("#preview-stale"), "Not updated: " + themeMessage);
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
  // The tab opened last edits the draft: the first shows it read-only
  // until it takes over again.
  await pollUntil(page, () => document.getElementById("workbench").dataset.editing === "elsewhere", 10000);
  await page.click("#edit-here");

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
    (r.request().postData() || "").includes("Lighthouse"), { timeout: 30000 * PATIENCE });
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
  await pollUntil(page, () => !document.getElementById("render-btn").hasAttribute("aria-disabled"), 30000);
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
    (r.request().postData() || "").includes("Reading+on+screens"), { timeout: 30000 * PATIENCE });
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
  // The address names the new size (the one before it named the old).
  await pollUntil(page, addressHolds, 10000, { page_size: "100x200mm" });
  await pollUntil(page, () => !document.getElementById("render-btn").hasAttribute("aria-disabled"), 30000);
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
    /(^|&)page_size=letter(&|$)/.test(r.request().postData() || ""), { timeout: 30000 * PATIENCE });
  await page.selectOption("#page-size", "letter");
  assert.equal(await page.inputValue("#page-size-custom"), "");
  await page.click("#render-btn");
  assert.equal((await letterReply).status(), 200);

  // A shared link pasted into the address bar of the open page changes only
  // the fragment; its document still replaces the one shown, once the
  // question about the text in the editor is answered.
  const pasted = { markdown: "# Pasted link\n", style: "sepia", page_size: "letter" };
  const pastedReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    (r.request().postData() || "").includes("Pasted+link"), { timeout: 30000 * PATIENCE });
  await page.evaluate(() => {
    window.asked = [];
    window.confirm = (message) => { window.asked.push(message); return true; };
  });
  await page.evaluate((h) => { location.hash = h; }, "#d=" + Buffer.from(JSON.stringify(pasted)).toString("base64url"));
  assert.equal((await pastedReply).status(), 200);
  assert.equal(await page.evaluate(() => window.asked.length), 1);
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
  // The page reads the address it came back to as it would a pasted link
  // (decompressing it) before it could apply it: the same work, started
  // after it, ends after it.
  await page.evaluate(() => {
    window.backRead = new Promise((resolve) => addEventListener("hashchange", async () => {
      const b = location.hash.slice(4).replace(/-/g, "+").replace(/_/g, "/");
      const bytes = Uint8Array.from(atob(b + "===".slice((b.length + 3) % 4)), (c) => c.charCodeAt(0));
      await new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw"))).text();
      requestAnimationFrame(() => setTimeout(resolve));
    }, { once: true }));
  });
  await page.goBack();
  assert.equal(await page.evaluate(() => location.hash), older);
  await page.evaluate(() => window.backRead);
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
    const status = document.getElementById("status");
    window.refusalShown = null;
    new MutationObserver(() => {
      if (/available again in/.test(status.textContent) && window.refusalShown === null) window.refusalShown = status.textContent;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.click("#render-btn");
  await pollUntil(page, () => window.refusalShown !== null, 10000);
  assert.equal(await page.evaluate(() => window.refusalShown),
    "Too many renders from this address \u2014 Render is available again in 1 s.");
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
  await pollUntil(page, () => /available again in/.test(document.getElementById("status").textContent), 10000);
  assert.match(await page.textContent("#status"), /^Too many renders from this address \u2014 Render is available again in [123] s\.$/);
  assert.equal(await page.getAttribute("#render-btn", "aria-disabled"), "true");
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
  const freshContext = await patientContext(browser);  // no draft of its own to ask about
  const fresh = await freshContext.newPage();
  await fresh.goto(url + "/#d=" + Buffer.from(JSON.stringify(refusedState)).toString("base64url"));
  await pollUntil(fresh, () => !document.getElementById("error-box").hidden, 30000);
  for (const id of ["download-link", "open-tab", "fallback-download", "fallback-open"]) {
    assert.equal(await fresh.getAttribute("#" + id, "href"), null, id);
    assert.equal(await fresh.getAttribute("#" + id, "aria-disabled"), "true", id);
  }
  await freshContext.close();

  // The margin box takes the forms of the documentation: top and bottom,
  // sides; and top, right, bottom, left with a gutter.
  await page.click("#tab-document");
  assert.match(await page.textContent("#margin-hint"), /10,20.*5,10,15,20,8/);
  for (const margin of ["10,20", "5,10,15,20,8"]) {
    const marginReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
      new URLSearchParams(r.request().postData() || "").get("margin") === margin, { timeout: 30000 * PATIENCE });
    await page.fill("#margin", margin);
    assert.equal(await page.inputValue("#margin"), margin);
    await page.click("#render-btn");
    assert.equal((await marginReply).status(), 200, margin);
  }

  // A re-render keeps the page the reader is on, and the preview never
  // goes empty meanwhile.
  const longRead = "# Long read\n\n" + Array.from({ length: 8 }, (_, i) =>
    `## Part ${i + 1}\n\n` + "Words that fill the page, one line after another. ".repeat(90) + "\n").join("\n");
  const longReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    (r.request().postData() || "").includes("Part+8"), { timeout: 30000 * PATIENCE });
  await page.fill("#markdown", longRead);
  assert.equal((await longReply).status(), 200);
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
  await pollUntil(page, previewSettled, 15000);
  await pollUntilAsync(async () => (await viewerPage(page)) === 1, "the long read in the viewer", 15000);
  // The reader scrolls down to page 4, a wheel step at a time (each step
  // waits for the viewer to say where it is).
  await page.evaluate(() => {
    window.viewports = 0;
    addEventListener("message", (e) => { if (e.data && e.data.type === "viewport") window.viewports++; });
  });
  const stackBox = await page.locator(".preview-stack").boundingBox();
  await page.mouse.move(stackBox.x + stackBox.width / 2, stackBox.y + stackBox.height / 2);
  while ((await viewerPage(page)) < 4) {
    const n = await page.evaluate(() => window.viewports);
    await page.mouse.wheel(0, 120);
    await pollUntil(page, (k) => window.viewports > k, 10000, n);
  }
  const readerAt = await viewerPage(page);
  // The toolbar keeps its layout while a render runs.
  await page.evaluate(() => {
    const rects = () => JSON.stringify(Array.from(document.querySelectorAll(".toolbar > *"), (e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.x), Math.round(r.y), Math.round(r.width)];
    }));
    window.toolbarIdle = rects();
    window.toolbarBusy = null;
    const bench = document.getElementById("workbench");
    new MutationObserver(() => {
      if (bench.classList.contains("rendering") && window.toolbarBusy === null) window.toolbarBusy = rects();
    }).observe(bench, { attributes: true });
  });
  const oldSrc = await page.getAttribute("#preview", "src");
  await page.focus("#markdown");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" The end.");
  // Screenshots of the preview, as fast as they come, from the keystroke
  // until the new PDF has taken the old one's place, and a few after.
  const samples = [];
  const previewBox = page.locator(".preview-box");
  // Some are taken while the new PDF loads beneath the old one: the time
  // the preview could go empty.
  let duringLoad = 0;
  while (!(await page.evaluate(previewReplaced, oldSrc))) {
    if (await page.evaluate(() => !!document.querySelector(".preview-stack embed.loading"))) duringLoad++;
    samples.push(await previewBox.screenshot());
  }
  for (let i = 0; i < 4; i++) samples.push(await previewBox.screenshot());
  assert.ok(duringLoad > 0, "no screenshot while the new PDF loaded (" + samples.length + " in all)");
  samples.forEach((png, i) => {
    if (!showsPage(png)) {
      writeFileSync(join(artifacts, "preview-empty.png"), png);
      assert.fail(`screenshot ${i + 1} of ${samples.length} shows no page (preview-empty.png)`);
    }
  });
  assert.match(await page.getAttribute("#preview", "src"), new RegExp(`#page=${readerAt}&view=FitH(,-?\\d+)?&navpanes=0$`));
  await pollUntilAsync(async () => (await viewerPage(page)) === readerAt, "the new PDF at page " + readerAt, 15000);
  assert.notEqual(await page.evaluate(() => window.toolbarBusy), null);
  assert.equal(await page.evaluate(() => window.toolbarBusy), await page.evaluate(() => window.toolbarIdle));

  // Every control shows a solid ring all round it when focused from the
  // keyboard, at least 3:1 against what lies around it, in both schemes.
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
    await page.focus("#markdown");
    await page.keyboard.press("Tab");  // from the keyboard: focus rings show from here on
    const faults = await page.evaluate(() => {
      const rgb = (c) => {
        const m = c.match(/[\d.]+/g).map(Number);
        return { r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1 };
      };
      const lum = (c) => [c.r, c.g, c.b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const contrast = (x, y) => (Math.max(lum(x), lum(y)) + 0.05) / (Math.min(lum(x), lum(y)) + 0.05);
      // What the ring is drawn on: the nearest box with a colour of its own.
      const around = (el) => {
        for (let e = el.parentElement; e; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.a > 0.5) return c;
        }
        return { r: 255, g: 255, b: 255, a: 1 };
      };
      const panels = Array.from(document.querySelectorAll('[role="tabpanel"]'));
      const hidden = panels.map((p) => p.hidden);
      panels.forEach((p) => { p.hidden = false; });
      const faults = [];
      const controls = Array.from(document.querySelectorAll("a[href], button, input, select, textarea, embed, [tabindex]"))
        .filter((e) => !e.disabled && e.getClientRects().length > 0);
      for (const el of controls) {
        el.focus();
        if (document.activeElement !== el) continue;
        const name = el.id || el.getAttribute("data-copy") || el.textContent.trim().slice(0, 24) || el.tagName;
        if (!el.matches(":focus-visible")) { faults.push(name + ": no keyboard focus shown"); continue; }
        const st = getComputedStyle(el);
        const width = parseFloat(st.outlineWidth);
        if (st.outlineStyle !== "solid" || width < 2) { faults.push(`${name}: outline ${st.outlineStyle} ${st.outlineWidth}`); continue; }
        const ratio = contrast(rgb(st.outlineColor), around(el));
        if (ratio < 3) faults.push(`${name}: ring contrast ${ratio.toFixed(2)}:1`);
        if (rgb(st.outlineColor).a < 1) faults.push(`${name}: ring colour not opaque`);
        for (let a = el; a; a = a.parentElement) {
          if (parseFloat(getComputedStyle(a).opacity) < 1) faults.push(`${name}: drawn faded (${a.tagName})`);
        }
        // All round: no box between it and the page cuts the ring off.
        const r = el.getBoundingClientRect();
        const grow = width + Math.max(0, parseFloat(st.outlineOffset));
        for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
          const as = getComputedStyle(a);
          if (as.overflowX === "visible" && as.overflowY === "visible") continue;
          const ar = a.getBoundingClientRect();
          if (r.left - grow < ar.left || r.right + grow > ar.right || r.top - grow < ar.top || r.bottom + grow > ar.bottom)
            faults.push(`${name}: ring cut off by ${a.tagName}.${a.className}`);
        }
      }
      panels.forEach((p, i) => { p.hidden = hidden[i]; });
      return faults;
    });
    assert.deepEqual(faults, [], scheme + ": " + faults.join("; "));
  }

  // The refused page's wait: counted down second by second with Render off
  // throughout and one message (no error box beside it); then the render
  // went out by itself.
  await pollUntil(limited, () => document.getElementById("status").textContent.startsWith("Ready —"), 90000);
  const seen = await limited.evaluate(() => window.seen);
  const counting = seen.filter((r) => /available again in/.test(r.text));
  assert.ok(counting.length > 0);
  for (const r of counting) {
    assert.equal(r.disabled, true, "Render on during the wait: " + r.text);
    assert.equal(r.error, false, "a second message during the wait: " + r.text);
    assert.match(r.text, /^Too many renders from this address \u2014 Render is available again in \d+ s\.$/);
  }
  const shownSeconds = [...new Set(counting.map((r) => Number(/in (\d+) s/.exec(r.text)[1])))];
  assert.deepEqual(shownSeconds, [...shownSeconds].sort((a, b) => b - a), "the countdown went back up");
  assert.equal(shownSeconds[shownSeconds.length - 1], 1);
  assert.equal(await limited.getAttribute("#render-btn", "aria-disabled"), null);
  await limitedContext.close();

  // A phone-sized window: nothing sticks out sideways.
  const narrow = await patientContext(browser, { viewport: { width: 360, height: 740 } });
  const phone = await narrow.newPage();
  await phone.goto(url + "/");
  await pollUntil(phone, () => document.getElementById("status").textContent !== "Ready.", 30000);
  assert.deepEqual(await phone.evaluate(() => [document.documentElement.scrollWidth, innerWidth]), [360, 360]);
  await phone.screenshot({ path: join(artifacts, "playground-narrow.png"), fullPage: true });
  await narrow.close();

  // Narrow windows show one pane at a time. Every render reaches the page
  // all the same: the status says ready, Download and the new-tab link name
  // the newest PDF (even while the PDF pane is closed), the preview shows it
  // once its pane opens, and no more than two viewers exist at any time.
  for (const width of [390, 900]) {
    const narrowContext = await patientContext(browser, { acceptDownloads: true, viewport: { width, height: 844 } });
    const tab = await narrowContext.newPage();
    tab.on("pageerror", (e) => problems.push(`page error (${width} px): ` + e.message));
    const where = width + " px";
    const settledReply = async (marker, act) => {
      const before = await tab.getAttribute("#download-link", "href");
      const reply = tab.waitForResponse((r) => r.url().endsWith("/render") &&
        (r.request().postData() || "").includes(marker), { timeout: 30000 * PATIENCE });
      await act();
      const r = await reply;
      assert.equal(r.status(), 200, where);
      const bytes = await r.body();
      await pollUntil(tab, (old) => document.getElementById("download-link").href !== old &&
        /^(Ready|Something|The renderer)/.test(document.getElementById("status").textContent), 30000, before);
      assert.match(await tab.textContent("#status"), /^Ready — /, where);
      assert.equal(await tab.isVisible("#error-box"), false, where);
      for (const id of ["download-link", "open-tab"]) assert.equal(await tab.getAttribute("#" + id, "aria-disabled"), null, where + " " + id);
      assert.ok(await tab.evaluate(() => document.querySelectorAll(".preview-stack embed").length) <= 2, where);
      return bytes;
    };
    const downloaded = async () => {
      const pending = tab.waitForEvent("download");
      await tab.click("#download-link");
      return readFileSync(await (await pending).path());
    };
    await tab.goto(url + "/");
    await pollUntil(tab, renderDone, 30000);
    assert.match(await tab.textContent("#status"), /^Ready — /, where);
    assert.equal(await tab.isVisible(".preview-stack"), false, where);
    // An edit in the Editor pane: Download hands out the PDF of it.
    let newest = await settledReply("Narrowone", () => tab.fill("#markdown", "# Narrow\n\nNarrowone.\n"));
    assert.ok(newest.equals(await downloaded()), where + ": the download is not the newest PDF");
    // The PDF pane shows it.
    await tab.click("#pane-preview");
    await pollUntil(tab, previewSettled, 15000);
    await pollUntilAsync(async () => (await viewerPage(tab)) === 1, "the PDF viewer at " + where, 15000);
    await tab.screenshot({ path: join(artifacts, `playground-${width}-pdf.png`) });
    // Back in the Editor, more renders: the download follows each.
    await tab.click("#pane-editor");
    for (const marker of ["Narrowtwo", "Narrowthree", "Narrowfour"]) {
      newest = await settledReply(marker, async () => {
        await tab.click("#markdown");
        await tab.keyboard.press("Control+End");
        await tab.keyboard.type(" " + marker + ".");
      });
    }
    assert.ok(newest.equals(await downloaded()), where + ": the download is not the newest PDF");
    assert.match(pdfText(newest).text, /Narrowfour/);
    await tab.screenshot({ path: join(artifacts, `playground-${width}-editor.png`) });
    await tab.click("#pane-preview");
    await pollUntil(tab, previewSettled, 15000);
    assert.ok(await tab.evaluate(() => document.querySelectorAll(".preview-stack embed").length) <= 2, where);
    await narrowContext.close();
  }

  // From the keyboard: Render keeps the focus while it renders, so that a
  // second Enter renders again; Download answers Space like a button.
  await page.fill("#markdown", "# Keys\n\nPressed, not clicked.\n");
  await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —") &&
    !document.getElementById("render-btn").hasAttribute("aria-disabled"), 30000);
  await page.focus("#render-btn");
  for (let i = 0; i < 2; i++) {
    const keyed = page.waitForResponse((r) => r.url().endsWith("/render"), { timeout: 30000 * PATIENCE });
    await page.keyboard.press("Enter");
    assert.equal((await keyed).status(), 200);
    assert.equal(await page.evaluate(() => document.activeElement.id), "render-btn");
    await pollUntil(page, () => !document.getElementById("render-btn").hasAttribute("aria-disabled"), 30000);
  }
  await page.focus("#download-link");
  const spaced = page.waitForEvent("download");
  await page.keyboard.press("Space");
  assert.match(pdfText(readFileSync(await (await spaced).path())).text, /Pressed, not clicked/);

  // A refused value is named next to its field, which says it is invalid
  // and points at the message (and at its hint, if it has one). Neither is
  // inside the field's label: a screen reader would read them twice, as
  // the field's name and as its description.
  for (const { tab, id, bad, hint } of [
    { tab: "#tab-document", id: "margin", bad: "abc", hint: "margin-hint" },
    { tab: "#tab-themes", id: "theme", bad: "nosuch", hint: null },
  ]) {
    const good = await page.inputValue("#" + id);
    await page.click(tab);
    await page.fill("#" + id, bad);
    await page.click("#render-btn");
    await pollUntil(page, () => !document.getElementById("error-box").hidden, 30000);
    assert.equal(await page.getAttribute("#" + id, "aria-invalid"), "true", id);
    assert.deepEqual((await page.getAttribute("#" + id, "aria-describedby")).split(" "), [id + "-error", hint].filter(Boolean));
    assert.equal(await page.textContent(`#${id}-error`), (await page.textContent("#error-box pre")).trim());
    assert.deepEqual(await page.evaluate(({ id, hint }) => {
      const field = document.getElementById(id);
      return [id + "-error", hint].filter(Boolean).filter((n) => Array.from(field.labels).some((l) => l.contains(document.getElementById(n))));
    }, { id, hint }), [], id + ": inside the label");
    const gap = await page.evaluate((i) => document.getElementById(i + "-error").getBoundingClientRect().top -
      document.getElementById(i).getBoundingClientRect().bottom, id);
    assert.ok(gap >= -1 && gap < 24, `the message is ${gap} px below ${id}`);
    await page.fill("#" + id, good);
    await page.click("#render-btn");
    await pollUntil(page, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
    assert.equal(await page.getAttribute("#" + id, "aria-invalid"), null);
    assert.equal(await page.getAttribute("#" + id, "aria-describedby"), hint);
    assert.equal(await page.$(`#${id}-error`), null);
  }
  const copyNames = await page.$$eval(".copy-btn", (b) => b.map((e) => e.getAttribute("aria-label")));
  assert.equal(new Set(copyNames).size, 3, copyNames.join(", "));

  // Jumps inside the viewer, not only wheel steps, on a long document. End,
  // then an edit: the new PDF opens at the last page too. Then Home (the
  // viewer does not say which page it jumped to; this one is page 1), then
  // an edit: the new PDF opens at page 1, where the reader is.
  const longDoc = "# Many pages\n\n" + Array.from({ length: 66 }, (_, i) => `## Part ${i + 1}\n\n` +
    "Words that fill the page, one line after another. ".repeat(62) + "\n").join("\n");
  const longDocReply = page.waitForResponse((r) => r.url().endsWith("/render") &&
    /Part\+66.*&style=default&.*&page_size=a4&/.test(r.request().postData() || ""), { timeout: 30000 * PATIENCE });
  await page.click("#tab-document");
  await page.selectOption("#style", "default");
  await page.selectOption("#page-size", "a4");
  await page.fill("#markdown", longDoc);
  const pages = Number(/Pages:\s+(\d+)\n/.exec(pdfText(await (await longDocReply).body()).info)[1]);
  assert.ok(pages >= 50, pages + " pages");
  await pollUntil(page, previewSettled, 15000);
  // (It opens at the page the reader was on in the long read.)
  await pollUntilAsync(async () => (await viewerPage(page)) >= 1, "the long document in the viewer", 15000);
  await page.evaluate(() => {
    window.lastViewport = null;
    addEventListener("message", (e) => { if (e.data && e.data.type === "viewport") window.lastViewport = e.data; });
  });
  // A jump in the viewer (`jump` returns the page the viewer then shows),
  // and the focus straight back to the editor once it shows it; an edit
  // there then opens the new PDF at `expected`.
  const jumpThenEdit = async (what, jump, expected) => {
    const shows = await jump();
    await pollUntilAsync(async () => (await viewerPage(page)) === shows, what + " in the viewer", 15000);
    // The page has the viewer's word on it: at the top, the first page's
    // top is below the view's.
    if (shows === 1) await pollUntil(page, () => window.lastViewport && window.lastViewport.pageY > 0, 15000);
    const before = await page.getAttribute("#preview", "src");
    await page.focus("#markdown");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" After " + what + ".");
    await pollUntil(page, previewReplaced, 30000, before);
    assert.match(await page.getAttribute("#preview", "src"), new RegExp(`#page=${expected}&view=FitH(,-?\\d+)?&navpanes=0$`), what);
    await pollUntilAsync(async () => (await viewerPage(page)) === expected, `the new PDF at page ${expected} after ${what}`, 15000);
  };
  // The frame of chromium's PDF viewer in view (see viewerPage).
  const viewerFrame = async () => {
    const src = await page.getAttribute("#preview", "src");
    return page.frames().find((f) => f.url().startsWith("chrome-extension://") && f.childFrames().some((c) => c.url() === src));
  };
  // A key pressed in the viewer, once a click has given it the keyboard
  // focus (the page sees it a moment after the click: a key pressed before
  // would go to the page).
  const key = (name, shows) => async () => {
    const box = await page.locator("#preview").boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await pollUntil(page, () => document.activeElement === document.getElementById("preview"), 10000);
    await page.keyboard.press(name);
    return shows;
  };
  // The page box of the viewer's toolbar: a page number and Enter.
  const pageBox = (n) => async () => {
    const box = (await viewerFrame()).locator("viewer-page-selector input");
    await box.fill(String(n));
    await box.press("Enter");
    return n;
  };
  // The outline, in the pane beside the pages: a heading's entry.
  const outline = (title) => async () => {
    const frame = await viewerFrame();
    await frame.locator("#sidenavToggle").click();
    await frame.locator("viewer-pdf-sidenav cr-icon-button").nth(1).click();
    const entry = frame.locator("viewer-bookmark #title", { hasText: new RegExp(`^${title}$`) });
    if (!(await entry.isVisible())) await frame.locator("viewer-bookmark #expand").first().click();
    await entry.click();
    // The heading's page: the one the viewer's toolbar names, once it has moved there.
    let shows = 1;
    await pollUntilAsync(async () => (shows = await viewerPage(page)) > 1, "the outline's jump", 15000);
    return shows;
  };
  // A stop of the wheel on a page's top is no jump. The reader scrolls to
  // page 12 with the wheel (the focus in the editor), a step at a time, and
  // on to the first page whose top lies whole pixels from the view's top
  // (the wheel moves whole pixels), then stops on that top. An edit then
  // opens the new PDF at that page.
  await page.focus("#markdown");
  await page.evaluate(() => {
    window.reports = 0;
    addEventListener("message", (e) => { if (e.data && e.data.type === "viewport") window.reports++; });
  });
  const viewerBox = await page.locator("#preview").boundingBox();
  await page.mouse.move(viewerBox.x + viewerBox.width / 2, viewerBox.y + viewerBox.height / 2);
  const wheel = async (dy) => {
    const n = await page.evaluate(() => window.reports);
    await page.mouse.wheel(0, dy);
    await pollUntil(page, (k) => window.reports > k && window.lastViewport, 10000, n);
    return page.evaluate(() => window.lastViewport);
  };
  while ((await viewerPage(page)) !== 12) await wheel((await viewerPage(page)) < 12 ? 240 : -240);
  let v = await page.evaluate(() => window.lastViewport);
  // Where the page most in view has its top when it is at the view's top.
  const topY = 3 * v.pageWidth / (595.28 * 96 / 72);
  const offTop = (y) => Math.abs(y - topY - Math.round(y - topY));
  for (let steps = 0; offTop(v.pageY) > 0.1; steps++) {
    assert.ok(steps < 100, "no page's top after page 12 lies whole pixels from the view's top");
    v = await wheel(240);
  }
  v = await wheel(Math.round(v.pageY - topY));
  assert.ok(Math.abs(v.pageY - topY) < 0.25, "the wheel stopped " + (v.pageY - topY) + " px off a page's top");
  const wheelPage = await viewerPage(page);
  assert.ok(wheelPage >= 12 && wheelPage < pages, "stopped at page " + wheelPage);
  const beforeWheelEdit = await page.getAttribute("#preview", "src");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" After the wheel.");
  await pollUntil(page, previewReplaced, 30000, beforeWheelEdit);
  assert.match(await page.getAttribute("#preview", "src"), new RegExp(`#page=${wheelPage}&view=FitH(,-?\\d+)?&navpanes=0$`));
  await pollUntilAsync(async () => (await viewerPage(page)) === wheelPage, `the new PDF at page ${wheelPage}`, 15000);
  await jumpThenEdit("End", key("End", pages), pages);
  await jumpThenEdit("Home", key("Home", 1), 1);
  // The page box and the outline jump to a page the viewer does not name
  // to the page (above): the next PDF opens at page 1, from the end of the
  // document as well. (The outline's jump puts a heading, not a page's
  // top, at the view's top.)
  await jumpThenEdit("End", key("End", pages), pages);
  await jumpThenEdit("the page box", pageBox(9), 1);
  await jumpThenEdit("End", key("End", pages), pages);
  await jumpThenEdit("the outline", outline("Part 5"), 1);

  const csp = problems.filter((p) => /Content Security Policy|Refused to/.test(p));
  assert.deepEqual(csp, [], "policy violations: " + csp.join("; "));
  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground: ok (preview " + (fallbackShown ? "fallback links" : "inline frame") + "); screenshot in " +
    join(artifacts, "playground.png"));
});
