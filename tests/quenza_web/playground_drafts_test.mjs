// The playground's one saved draft in a real browser, with two and three
// tabs of it open: one tab edits it at a time, the others show it
// read-only and follow it; "Edit here" takes over. Tabs typing at once,
// one person moving between tabs, Ctrl+Z after taking over, and shared
// links over a draft. (Debian's chromium driven by playwright-core; see
// playground_harness.mjs.)
import assert from "node:assert/strict";
import {
  startServer, withBrowser, patientContext, watchProblems, pollUntil, pollUntilAsync, renderDone, addressHolds,
  recordQuestions, openTab, typeAt, editsHere, readOnlyHere,
} from "./playground_harness.mjs";

const { url } = await startServer();
const STATE_KEY = "quenza-web-state";

// Evaluated in a tab: what it shows, what is saved, and who edits.
const shownText = () => document.getElementById("markdown").value;
const storedText = () => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown;
// The tab shows the saved draft (and has taken in every change of it).
const showsDraft = () => document.getElementById("markdown").value ===
  JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown;

// Every tab shows the saved draft, and it stops changing: no tab writes it,
// follows it or changes its editor while each renders once more (a render
// is a round trip through the service: tabs still busy with each other
// would show it). Each tab reads the draft as its browser process last
// heard of it: they agree once the last change has reached all of them.
async function settled(tabs) {
  const saved = () => localStorage.getItem("quenza-web-state");
  await pollUntilAsync(async () => {
    const seen = [];
    for (const t of tabs) seen.push((await t.evaluate(showsDraft)) && (await t.evaluate(saved)));
    return seen.every((x) => x && x === seen[0]);
  }, "the tabs to agree on the draft", 10000);
  const watch = () => {
    window.changes = 0;
    window.changed = [];
    addEventListener("storage", (e) => { window.changes++; window.changed.push("storage " + (e.newValue || "").slice(-60)); });
    const count = new MutationObserver((records) => {
      window.changes++;
      for (const r of records) window.changed.push(r.type + " " + (r.attributeName || "") + " " + (r.target.id || r.target.tagName));
    });
    count.observe(document.getElementById("workbench"), { attributes: true, attributeFilter: ["data-editing"] });
    count.observe(document.querySelector(".pane-editor-box"), { subtree: true, childList: true, attributes: true });
    window.textNow = document.getElementById("markdown").value;
  };
  for (const t of tabs) await t.evaluate(watch);
  for (const t of tabs) {
    await pollUntil(t, renderDone, 30000);
    await t.evaluate(() => { document.getElementById("status").textContent = "Waiting."; });
    await t.click("#render-btn");
  }
  for (const t of tabs) await pollUntil(t, renderDone, 30000);
  const draft = await tabs[0].evaluate(storedText);
  for (const t of tabs) {
    assert.deepEqual(await t.evaluate(() => window.changed), [], "the tabs went on changing");
    assert.equal(await t.evaluate(() => document.getElementById("markdown").value === window.textNow), true);
    assert.equal(await t.evaluate(shownText), draft);
  }
  // One of them edits it.
  const editing = [];
  for (const t of tabs) editing.push(await t.evaluate(editsHere));
  assert.equal(editing.filter(Boolean).length, 1, "tabs editing: " + editing);
  return draft;
}

// A seeded generator: a failing run can be run again as it was.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const problems = [];
await withBrowser(async (browser) => {
  // The tab opened last edits the draft; the one before shows it
  // read-only, with a line that says so, and follows each change.
  // Edit here takes over: the other turns read-only.
  {
    const context = await patientContext(browser);
    const asked = [];
    await recordQuestions(context, asked);
    const first = await openTab(context, url + "/", problems, " (first tab)");
    await first.fill("#markdown", "# Two tabs\n\nFirst words.\n");
    const second = await openTab(context, url + "/", problems, " (second tab)");
    assert.equal(await second.inputValue("#markdown"), "# Two tabs\n\nFirst words.\n");
    await pollUntil(first, readOnlyHere, 10000);
    assert.equal(await first.textContent("#editing-elsewhere-text"), "This document is being edited in another tab.");
    assert.equal(await first.textContent("#edit-here"), "Edit here");
    assert.equal(await first.isDisabled("#style"), true);
    assert.equal(await first.isEditable("#margin"), false);
    // Read-only, typing changes nothing.
    await typeAt(first, ["Control+End"], "Lost.");
    assert.equal(await first.inputValue("#markdown"), "# Two tabs\n\nFirst words.\n");
    await typeAt(second, ["Control+End"], "Second words.");
    await second.selectOption("#style", "sepia");
    await pollUntil(first, (t) => document.getElementById("markdown").value === t &&
      document.getElementById("style").value === "sepia", 10000, "# Two tabs\n\nFirst words.\nSecond words.");
    await first.click("#edit-here");
    assert.equal(await first.evaluate(editsHere), true);
    assert.equal(await first.evaluate(() => document.activeElement.id), "markdown");
    await pollUntil(second, readOnlyHere, 10000);
    await typeAt(first, ["Control+End"], " Third.");
    await pollUntil(second, (t) => document.getElementById("markdown").value === t, 10000,
      "# Two tabs\n\nFirst words.\nSecond words. Third.");
    // A reload makes a tab the editing one again, without asking about the
    // address it wrote before (older than the draft).
    await pollUntil(second, addressHolds, 10000, { markdown: "# Two tabs\n\nFirst words.\nSecond words. Third." });
    await typeAt(first, ["Control+End"], " Fourth.");
    await second.reload();
    await pollUntil(second, editsHere, 10000);
    assert.equal(await second.inputValue("#markdown"), "# Two tabs\n\nFirst words.\nSecond words. Third. Fourth.");
    await pollUntil(first, readOnlyHere, 10000);
    assert.deepEqual(asked, []);
    await context.close();
  }

  // Three tabs typing into one paragraph at once, each taking over as it
  // goes: one draft is left, which stops changing, shown in every tab, each
  // paragraph in it once and no tab's text marked as a conflict.
  for (const count of [2, 3]) {
    const context = await patientContext(browser);
    const asked = [];
    await recordQuestions(context, asked);
    const paragraphs = ["# At once", "Alpha paragraph, typed into by every tab.", "Omega paragraph, left alone."];
    const tabs = [await openTab(context, url + "/", problems, ` (${count} at once)`)];
    await tabs[0].fill("#markdown", paragraphs.join("\n\n") + "\n");
    for (let i = 1; i < count; i++) tabs.push(await openTab(context, url + "/", problems, ` (${count} at once)`));
    await Promise.all(tabs.map(async (tab, i) => {
      for (let round = 0; round < 3; round++) {
        if (await tab.isVisible("#edit-here")) await tab.click("#edit-here");
        await typeAt(tab, ["Control+Home", "ArrowDown", "ArrowDown", "End"], ` tab${i}round${round}`, 15);
      }
    }));
    const draft = await settled(tabs);
    assert.doesNotMatch(draft, /^(<<<<<<<|=======|>>>>>>>)/m);
    const blocks = draft.trimEnd().split(/\n\n/);
    assert.equal(blocks.length, 3, draft);
    assert.equal(blocks[0], paragraphs[0]);
    assert.match(blocks[1], /^Alpha paragraph, typed into by every tab\.[ a-z0-9]*$/);
    assert.equal(blocks[2], paragraphs[2]);
    const reopened = await openTab(context, url + "/", problems, ` (${count} at once, reopened)`);
    assert.equal(await reopened.inputValue("#markdown"), draft);
    assert.deepEqual(asked, []);
    await context.close();
  }

  // One person moving between three tabs: a few words in one, then, 100 to
  // 300 ms after the last key, on to another (taking over there, or
  // reloading it). Every word is kept once, and nothing asks a question.
  for (const seed of [1, 2, 3]) {
    const rand = random(seed);
    const context = await patientContext(browser);
    const asked = [];
    await recordQuestions(context, asked);
    const tabs = [];
    for (let i = 0; i < 3; i++) tabs.push(await openTab(context, url + "/", problems, " (moving between tabs)"));
    await tabs[2].fill("#markdown", "# Moving\n\nWords:");
    let at = 2;
    const words = [];
    for (let step = 0; step < 12; step++) {
      at = (at + 1 + Math.floor(rand() * 2)) % 3;
      const tab = tabs[at];
      if (rand() < 0.35) {
        await tab.reload();
        await pollUntil(tab, editsHere, 10000);
      } else {
        await tab.click("#edit-here");
      }
      for (let w = 0; w < 1 + Math.floor(rand() * 3); w++) {
        const word = `s${seed}w${words.length}`;
        words.push(word);
        await typeAt(tab, ["Control+End"], " " + word);
      }
      await new Promise((r) => setTimeout(r, 100 + rand() * 200));
    }
    const draft = await settled(tabs);
    assert.equal(draft, "# Moving\n\nWords: " + words.join(" "), "seed " + seed);
    const reopened = await openTab(context, url + "/", problems, " (moving between tabs, reopened)");
    assert.equal(await reopened.inputValue("#markdown"), draft);
    assert.deepEqual(asked, [], "seed " + seed);
    await context.close();
  }

  // Ctrl+Z in a tab that has just taken over undoes nothing of what it
  // showed: the browser's undo history of its fields (one for the whole
  // page) held this tab's own typing from before, into text since replaced.
  {
    const context = await patientContext(browser);
    const first = await openTab(context, url + "/", problems, " (undo)");
    await first.fill("#markdown", "# Undo\n\nShared text.\n");
    await typeAt(first, ["Control+End"], "Typed here first.");
    await first.click("#tab-advanced");
    await first.click("#custom-css");
    await first.keyboard.type("h1 { color: red; }");
    await first.click("#tab-document");
    await first.click("#margin");
    await first.keyboard.press("End");
    await first.keyboard.type("5");
    const second = await openTab(context, url + "/", problems, " (undo)");
    await pollUntil(first, readOnlyHere, 10000);
    await second.fill("#markdown", "# Undo\n\nReplaced in the other tab.\n");
    await second.fill("#margin", "12");
    await second.click("#tab-advanced");
    await second.fill("#custom-css", "");
    await pollUntil(first, (t) => document.getElementById("markdown").value === t &&
      document.getElementById("custom-css").value === "", 10000, "# Undo\n\nReplaced in the other tab.\n");
    await first.click("#edit-here");
    const fields = () => ["markdown", "margin", "custom-css"].map((id) => document.getElementById(id).value);
    const taken = await first.evaluate(fields);
    assert.deepEqual(taken, ["# Undo\n\nReplaced in the other tab.\n", "12", ""]);
    for (let i = 0; i < 4; i++) {
      await first.keyboard.press("Control+z");
      assert.deepEqual(await first.evaluate(fields), taken, "after Ctrl+Z " + (i + 1));
    }
    // Its own typing after taking over is undone as usual, and no further.
    await typeAt(first, ["Control+End"], "Mine.");
    await pollUntil(first, (t) => JSON.parse(localStorage.getItem("quenza-web-state")).markdown === t, 10000, taken[0] + "Mine.");
    for (let i = 0; i < 8; i++) {
      await first.keyboard.press("Control+z");
      const now = await first.evaluate(fields);
      assert.ok(now[0].startsWith(taken[0]) && (taken[0] + "Mine.").startsWith(now[0]), now[0]);
      assert.deepEqual(now.slice(1), taken.slice(1), "after Ctrl+Z " + (i + 1) + " of the new typing");
    }
    assert.deepEqual(await first.evaluate(fields), taken);
    await pollUntil(second, (t) => document.getElementById("markdown").value === t, 10000, taken[0]);
    await context.close();
  }

  // A shared link over a saved draft asks first. Declined, its tab shows
  // the draft (and edits it); accepted, the link's document is the draft,
  // shown in every tab. Tabs A and B hold the draft, C accepts a link; B
  // then takes over and types, then A: both words are in the draft that a
  // new tab at / shows.
  {
    const context = await patientContext(browser);
    const a = await openTab(context, url + "/", problems, " (A)");
    const draft = "# My draft\n\nWork in progress.\n";
    await a.fill("#markdown", draft);
    const b = await openTab(context, url + "/", problems, " (B)");
    const sharedDoc = "# Someone else's notes\n";
    const sharedLink = url + "/#d=" + Buffer.from(JSON.stringify({ markdown: sharedDoc, style: "book" })).toString("base64url");
    for (const answer of [false, true]) {
      const visit = await context.newPage();
      watchProblems(visit, problems, " (C, the link's tab)");
      await visit.addInitScript((x) => {
        window.asked = [];
        window.confirm = (message) => { window.asked.push(message); return x; };
      }, answer);
      await visit.goto(sharedLink);
      await pollUntil(visit, editsHere, 10000);
      assert.deepEqual(await visit.evaluate(() => window.asked),
        ["Replace your document with the one in this link? Your text will be lost."]);
      const expected = answer ? sharedDoc : draft;
      for (const t of [visit, a, b]) await pollUntil(t, (m) => document.getElementById("markdown").value === m, 10000, expected);
      assert.equal(await visit.evaluate(storedText), expected);
      for (const t of [a, b]) await pollUntil(t, readOnlyHere, 10000);
      assert.equal(await a.inputValue("#style"), answer ? "book" : "default");
      // The link's tab names what it shows; a reload asks nothing again.
      await pollUntil(visit, addressHolds, 10000, { markdown: expected });
      await visit.reload();
      await pollUntil(visit, editsHere, 10000);
      assert.deepEqual(await visit.evaluate(() => window.asked), []);
      assert.equal(await visit.inputValue("#markdown"), expected);
      await visit.close();
    }
    await b.click("#edit-here");
    await typeAt(b, ["Control+End"], "Bravo.");
    await pollUntil(a, (m) => document.getElementById("markdown").value === m, 10000, sharedDoc + "Bravo.");
    await a.click("#edit-here");
    await typeAt(a, ["Control+End"], " Alpha.");
    const later = await openTab(context, url + "/", problems, " (a new tab)");
    assert.equal(await later.inputValue("#markdown"), sharedDoc + "Bravo. Alpha.");
    await context.close();
  }

  // A draft saved by the previous release (no tab named in it) loads as it
  // was, and the tab then edits it.
  {
    const context = await patientContext(browser);
    await context.addInitScript((key) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem(key, JSON.stringify({ markdown: "# Saved before\n", style: "dark", theme: "", code_theme: "",
          page_size: "a5", margin: "15", language: "en", header: "", footer: "", pageless: false, hyphenate: true, custom_css: "" }));
        localStorage.setItem(key + "-base", "{}");
      }
    }, STATE_KEY);
    const tab = await openTab(context, url + "/", problems, " (earlier draft)");
    assert.equal(await tab.inputValue("#markdown"), "# Saved before\n");
    assert.deepEqual([await tab.inputValue("#style"), await tab.inputValue("#page-size"), await tab.inputValue("#margin")],
      ["dark", "a5", "15"]);
    assert.equal(await tab.isChecked("#hyphenate"), true);
    assert.equal(await tab.evaluate((key) => localStorage.getItem(key + "-base"), STATE_KEY), null);
    await pollUntil(tab, renderDone, 30000);
    assert.match(await tab.textContent("#status"), /^Ready — /);
    await context.close();
  }

  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground drafts: ok");
});
