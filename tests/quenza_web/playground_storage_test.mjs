// The playground in a browser that refuses to store the draft: one that
// refuses writes (blocked site data, some private modes), one whose
// storage for the site is full, and one that refuses the storage outright,
// reads too. A lone tab, with a draft saved on an earlier visit, goes on
// editing what was typed, says once under the status line that the draft
// is not saved, and a reload shows the text its address holds; once the
// browser stores again, the draft is saved as before. (Debian's chromium
// driven by playwright-core; see playground_harness.mjs.)
import assert from "node:assert/strict";
import {
  startServer, withBrowser, patientContext, pollUntil, renderDone, addressHolds,
  recordQuestions, openTab, typeAt, editsHere, readOnlyHere,
} from "./playground_harness.mjs";

const { url } = await startServer();
const STATE_KEY = "quenza-web-state";

// The note under the status line is a live region whether or not it has
// words: it is in the accessibility tree (not hidden) while empty, so that
// a screen reader announces the words it takes.
async function noteInAccessibilityTree(tab) {
  const cdp = await tab.context().newCDPSession(tab);
  try {
    await cdp.send("Accessibility.enable");
    const { result } = await cdp.send("Runtime.evaluate", { expression: "document.getElementById('draft-unsaved')" });
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { objectId: result.objectId, fetchRelatives: false });
    const node = nodes[0];
    return !!node && !node.ignored && node.role?.value === "status";
  } finally {
    await cdp.detach();
  }
}

// Fills the origin's storage with keys of another tool, to the last
// character; evaluated in a tab. Returns the keys' count.
function fillStorage() {
  let n = Object.keys(localStorage).filter((k) => k.startsWith("other-tool-")).length;
  for (let size = 1 << 20; size >= 1; size >>= 1) {
    for (;;) {
      try { localStorage.setItem("other-tool-" + n, "x".repeat(size)); n++; } catch (e) { break; }
    }
  }
  // The last few characters, which a key of their own does not take.
  const last = "other-tool-" + (n - 1);
  for (let size = 1024; size >= 1; size >>= 1) {
    for (;;) {
      try { localStorage.setItem(last, localStorage.getItem(last) + "x".repeat(size)); } catch (e) { break; }
    }
  }
  return n;
}

// The browser's refusal, stood in for in every page of a context. A cookie
// names it, so that it lasts across a reload and the test turns it on and
// off: "writes" and "full" refuse to store (as a blocked site's storage and
// a full one do), "all" refuses the storage itself, "none" nothing.
async function storageFaults(context) {
  await context.addInitScript(() => {
    const fault = () => /(?:^|; )storage-fault=([a-z]+)/.exec(document.cookie)?.[1];
    const denied = () => new DOMException("Access is denied for this document.", "SecurityError");
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      const f = fault();
      if (f === "full") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      if (f === "writes" || f === "all") throw denied();
      return setItem.call(this, key, value);
    };
    const removeItem = Storage.prototype.removeItem;
    Storage.prototype.removeItem = function (key) {
      if (fault() === "writes" || fault() === "all") throw denied();
      return removeItem.call(this, key);
    };
    const storage = Object.getOwnPropertyDescriptor(window, "localStorage").get;
    Object.defineProperty(window, "localStorage", {
      configurable: true, enumerable: true,
      get() { if (fault() === "all") throw denied(); return storage.call(this); },
    });
    // What the tab showed since it loaded: each text the note under the
    // status line took, and whether it ever turned read-only.
    window.notesShown = [];
    window.wentReadOnly = false;
    new MutationObserver(() => {
      const note = document.getElementById("draft-unsaved")?.textContent ?? "";
      if (note !== (window.notesShown.at(-1) ?? "")) window.notesShown.push(note);
      const bench = document.getElementById("workbench");
      const elsewhere = document.getElementById("editing-elsewhere");
      if (bench?.dataset.editing === "elsewhere" || (elsewhere && !elsewhere.hidden)) window.wentReadOnly = true;
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

// The note under the status line, and whether it is in view.
const unsavedNote = () => {
  const note = document.getElementById("draft-unsaved");
  return note && note.getClientRects().length > 0 ? note.textContent : "";
};
// The tab keeps what it was given and edits it: never read-only, the
// note's text taken once since it loaded.
const lone = () => ({ text: document.getElementById("markdown").value, readOnly: window.wentReadOnly, notes: window.notesShown });

const CASES = [
  { fault: "writes", why: /^Your draft is not saved: this browser does not let this site store it\./, readable: true },
  { fault: "full", why: /^Your draft is not saved: this browser's storage for this site is full\./, readable: true },
  { fault: "all", why: /^Your draft is not saved: this browser does not let this site store it\./, readable: false },
];

const problems = [];
await withBrowser(async (browser) => {
  for (const c of CASES) {
    const where = ` (storage: ${c.fault})`;
    const context = await patientContext(browser);
    const asked = [];
    await recordQuestions(context, asked);
    await storageFaults(context);
    // Turned on or off while a tab is open, the refusal holds once the tab sees it.
    const refuse = async (fault, tab) => {
      await context.addCookies([{ name: "storage-fault", value: fault, url }]);
      if (tab) await pollUntil(tab, (f) => document.cookie.includes("storage-fault=" + f), 10000, fault);
    };
    const stored = (key) => JSON.parse(localStorage.getItem(key) || "{}").markdown;

    // An earlier visit saved a draft.
    await refuse("none");
    const earlier = "# Earlier\n\nSaved on an earlier visit.\n";
    const visit = await openTab(context, url + "/", problems, where);
    await visit.fill("#markdown", earlier);
    await pollUntil(visit, (t) => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown === t, 10000, earlier);
    assert.equal(await visit.textContent("#draft-unsaved"), "", where);
    assert.equal(await noteInAccessibilityTree(visit), true, where + ": the empty note is not in the accessibility tree");
    await visit.close();

    // Now the browser refuses. The tab opened shows the earlier draft (the
    // first sample where it cannot be read) and keeps every key typed.
    await refuse(c.fault);
    const tab = await openTab(context, url + "/", problems, where);
    const before = await tab.inputValue("#markdown");
    if (c.readable) assert.equal(before, earlier, where);
    else assert.match(before, /^# A tour of quenza/, where);
    await typeAt(tab, ["Control+End"], "Typed while the browser refuses.", 5);
    const typed = before + "Typed while the browser refuses.";
    await pollUntil(tab, renderDone, 30000);
    assert.deepEqual(await tab.evaluate(lone), { text: typed, readOnly: false, notes: [await tab.evaluate(unsavedNote)] }, where);
    assert.equal(await tab.evaluate(editsHere), true, where);
    assert.match(await tab.evaluate(unsavedNote), c.why, where);
    assert.match(await tab.evaluate(unsavedNote), /address/, where);
    assert.equal(await noteInAccessibilityTree(tab), true, where);
    // A render says what it says; the note stays, right under it.
    assert.match(await tab.textContent("#status"), /^Ready — /, where);
    const [status, note] = [await tab.locator("#status").boundingBox(), await tab.locator("#draft-unsaved").boundingBox()];
    assert.ok(note.y >= status.y + status.height && note.y - (status.y + status.height) < 40, where + " " + JSON.stringify([status, note]));

    // A reload while the browser still refuses shows the text the address
    // holds, not the older draft, and asks nothing.
    await pollUntil(tab, addressHolds, 10000, { markdown: typed });
    await tab.reload();
    await pollUntil(tab, editsHere, 10000);
    await pollUntil(tab, renderDone, 30000);
    assert.deepEqual(await tab.evaluate(lone), { text: typed, readOnly: false, notes: [await tab.evaluate(unsavedNote)] }, where);
    assert.match(await tab.evaluate(unsavedNote), c.why, where);
    assert.deepEqual(asked, [], where);

    // A reload 50 ms after the last key keeps the last word: the address
    // holds it by then (a reload takes the address as it stands when it
    // begins).
    await typeAt(tab, ["Control+End"], " Last word.");
    await new Promise((r) => setTimeout(r, 50));
    await tab.reload();
    await pollUntil(tab, editsHere, 10000);
    assert.equal(await tab.inputValue("#markdown"), typed + " Last word.", where + ": the last word before a reload");
    await typeAt(tab, ["Control+End", ...Array(" Last word.".length).fill("Backspace")], "");
    // (Compressed, the address has been saved after the quiet time.)
    await pollUntil(tab, () => location.hash.startsWith("#d=z"), 10000);
    assert.ok(await tab.evaluate(addressHolds, { markdown: typed }), where);

    // The browser stores again: nothing was written meanwhile, the next key
    // saves the draft, the note goes, and a new tab opens the draft.
    await refuse("none", tab);
    assert.equal(await tab.evaluate(stored, STATE_KEY), earlier, where);
    await typeAt(tab, ["Control+End"], " Saved again.");
    await pollUntil(tab, (t) => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown === t, 10000,
      typed + " Saved again.");
    await pollUntil(tab, () => document.getElementById("draft-unsaved").textContent === "", 10000);
    assert.equal(await noteInAccessibilityTree(tab), true, where);
    const later = await openTab(context, url + "/", problems, where + " (a new tab)");
    assert.equal(await later.inputValue("#markdown"), typed + " Saved again.", where);
    assert.deepEqual(asked, [], where);
    await context.close();
  }

  // A really full storage: another page of the same origin (a local port
  // is shared by many tools) filled it with keys of its own, to the last
  // character. Tab A types a paragraph, which cannot be stored; then a
  // second tab opens, which takes the older stored draft over (that write
  // fits: it replaces one of the same length). The typed text is not lost:
  // it is in the tab the user goes on editing, and both tabs say where it
  // is. The same when the storage has room again by the time the second
  // tab opens: then the text is stored as well.
  for (const roomAgain of [false, true]) {
    const where = roomAgain ? " (full storage, room again)" : " (full storage)";
    const context = await patientContext(browser);
    const asked = [];
    await recordQuestions(context, asked);
    const earlier = "# Earlier\n\nSaved on an earlier visit.\n";
    const visit = await openTab(context, url + "/", problems, where);
    await visit.fill("#markdown", earlier);
    await pollUntil(visit, (t) => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown === t, 10000, earlier);
    assert.ok(await visit.evaluate(fillStorage) > 1, where);
    await visit.close();

    const a = await openTab(context, url + "/", problems, where + " (A)");
    assert.equal(await a.inputValue("#markdown"), earlier, where);
    // (Topped up as this tab sees the storage.)
    await a.evaluate(fillStorage);
    const paragraph = "A paragraph typed while the storage is full, which only this tab holds.";
    await typeAt(a, ["Control+End"], paragraph, 5);
    const typed = earlier + paragraph;
    await pollUntil(a, () => /^Your draft is not saved: this browser's storage for this site is full\./
      .test(document.getElementById("draft-unsaved").textContent), 10000);
    assert.equal(await a.evaluate(() => JSON.parse(localStorage.getItem("quenza-web-state")).markdown), earlier, where);
    if (roomAgain) {
      // Once the address is in its compressed form, the save after the
      // quiet time has run (and failed): the text is still only in A.
      await pollUntil(a, () => location.hash.startsWith("#d=z"), 10000);
      await a.evaluate(() => { for (const k of Object.keys(localStorage)) if (k.startsWith("other-tool-")) localStorage.removeItem(k); });
    }

    const b = await openTab(context, url + "/", problems, where + " (B)");
    // B, where the user goes on, has the typed text; A shows it read-only
    // and says where it went.
    await pollUntil(b, (t) => document.getElementById("markdown").value === t, 10000, typed);
    assert.equal(await b.evaluate(editsHere), true, where);
    await pollUntil(a, readOnlyHere, 10000);
    await pollUntil(a, () => /^Your draft went on to the tab opened last: edit it there\./
      .test(document.getElementById("draft-unsaved").textContent), 10000);
    assert.equal(await a.inputValue("#markdown"), typed, where);
    assert.match(await b.textContent("#draft-unsaved"), /^This is your newer draft from the tab edited before\./, where);
    if (roomAgain) {
      assert.match(await a.textContent("#draft-unsaved"), /It is saved\.$/, where);
      await pollUntil(b, (t) => JSON.parse(localStorage.getItem("quenza-web-state")).markdown === t, 10000, typed);
    } else {
      assert.match(await a.textContent("#draft-unsaved"), /It is not saved: this browser's storage for this site is full\./, where);
      assert.match(await b.textContent("#draft-unsaved"), /Your draft is not saved: this browser's storage for this site is full\./, where);
    }
    // The user goes on in B; every word is there after a reload.
    await typeAt(b, ["Control+End"], " More in B.");
    await new Promise((r) => setTimeout(r, 50));
    await b.reload();
    await pollUntil(b, editsHere, 10000);
    assert.equal(await b.inputValue("#markdown"), typed + " More in B.", where);
    assert.deepEqual(asked, [], where);
    await context.close();
  }

  // Copy link on a draft too long for an address (about 2 MB of text that
  // does not compress: more than the 2 MB a browser opens) says that it
  // makes no link, and copies nothing; on a normal draft it copies the
  // link. The storage refuses here, so the note does not send the user to
  // Copy link either.
  {
    const where = " (a draft too long for a link)";
    const context = await patientContext(browser, { permissions: ["clipboard-read", "clipboard-write"] });
    await storageFaults(context);
    await context.addCookies([{ name: "storage-fault", value: "writes", url }]);
    // Every text the status line takes (a render's news soon replaces it).
    await context.addInitScript(() => {
      window.statusTexts = [];
      addEventListener("DOMContentLoaded", () => {
        const status = document.getElementById("status");
        if (status) new MutationObserver(() => window.statusTexts.push(status.textContent))
          .observe(status, { childList: true, characterData: true, subtree: true });
      });
    });
    const said = (pattern) => window.statusTexts.some((t) => new RegExp(pattern).test(t));
    const tab = await openTab(context, url + "/", problems, where);
    const normal = "# Short\n\nA short draft.\n";
    await tab.fill("#markdown", normal);
    await pollUntil(tab, addressHolds, 10000, { markdown: normal });
    await tab.click("#share-btn");
    await pollUntil(tab, said, 10000, "^Shareable link copied to the clipboard\\.$");
    assert.equal(await tab.evaluate(() => navigator.clipboard.readText()), await tab.evaluate(() => location.href), where);
    assert.ok(await tab.evaluate(addressHolds, { markdown: normal }), where);
    await tab.evaluate(() => navigator.clipboard.writeText("nothing copied"));

    const long = await tab.evaluate(() => {
      const bytes = new Uint8Array(1600 * 1024);
      for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      let bin = "";
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return "# Long\n\n" + btoa(bin).replace(/(.{76})/g, "$1\n");
    });
    assert.ok(long.length > 2100000, where);
    // (Put in as a paste would: typed, it would take the driver minutes.)
    await tab.evaluate((text) => {
      const box = document.getElementById("markdown");
      box.value = text;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    }, long);
    await tab.evaluate(() => { window.statusTexts = []; });
    await tab.click("#share-btn");
    await pollUntil(tab, said, 30000, "^No link made: this document is too long for one \\(\\d+ KB of URL; a browser opens at most 2048 KB\\)\\.");
    assert.ok(!(await tab.evaluate(said, "^Shareable")), where);
    assert.equal(await tab.evaluate(() => navigator.clipboard.readText()), "nothing copied", where);
    assert.match(await tab.textContent("#draft-unsaved"), /too long for a link/, where);
    assert.doesNotMatch(await tab.textContent("#draft-unsaved"), /Copy link/, where);
    // Shortened again, it has a link once more.
    await tab.fill("#markdown", normal + "Again.\n");
    await tab.evaluate(() => { window.statusTexts = []; });
    await tab.click("#share-btn");
    await pollUntil(tab, said, 30000, "^Shareable link copied to the clipboard\\.$");
    assert.equal(await tab.evaluate(() => navigator.clipboard.readText()), await tab.evaluate(() => location.href), where);
    assert.ok(await tab.evaluate(addressHolds, { markdown: normal + "Again.\n" }), where);
    await context.close();
  }

  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground storage: ok");
});
