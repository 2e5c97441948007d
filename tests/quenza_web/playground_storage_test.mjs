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
  recordQuestions, openTab, typeAt, editsHere,
} from "./playground_harness.mjs";

const { url } = await startServer();
const STATE_KEY = "quenza-web-state";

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

    // The browser stores again: nothing was written meanwhile, the next key
    // saves the draft, the note goes, and a new tab opens the draft.
    await refuse("none", tab);
    assert.equal(await tab.evaluate(stored, STATE_KEY), earlier, where);
    await typeAt(tab, ["Control+End"], " Saved again.");
    await pollUntil(tab, (t) => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown === t, 10000,
      typed + " Saved again.");
    await pollUntil(tab, () => document.getElementById("draft-unsaved").getClientRects().length === 0, 10000);
    const later = await openTab(context, url + "/", problems, where + " (a new tab)");
    assert.equal(await later.inputValue("#markdown"), typed + " Saved again.", where);
    assert.deepEqual(asked, [], where);
    await context.close();
  }

  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground storage: ok");
});
