// The playground's one saved draft in a real browser, with several tabs of
// it open: shared links over a draft, tabs editing in turn and at once.
// (Debian's chromium driven by playwright-core; see playground_harness.mjs.)
import assert from "node:assert/strict";
import {
  startServer, withBrowser, patientContext, watchProblems, pollUntil, renderDone, addressHolds,
} from "./playground_harness.mjs";

const { url } = await startServer();
const STATE_KEY = "quenza-web-state";

// The storage events of the draft that a tab has received, counted after
// the page's own handler has run (it was added first).
async function countDrafts(tab) {
  await tab.evaluate((key) => {
    window.drafts = 0;
    addEventListener("storage", (e) => { if (e.key === key) window.drafts++; });
  }, STATE_KEY);
}
const draftsSeen = (tab) => tab.evaluate(() => window.drafts);
// Evaluated in a tab: the text of the saved draft is `text`.
const storedIs = (text) => JSON.parse(localStorage.getItem("quenza-web-state") || "{}").markdown === text;
const shownText = () => document.getElementById("markdown").value;

async function openPlayground(context) {
  const tab = await context.newPage();
  await tab.goto(url + "/");
  await pollUntil(tab, renderDone, 30000);
  return tab;
}

// Puts the caret where `keys` take it in the editor and types `text`.
async function typeAt(tab, keys, text) {
  await tab.click("#markdown");
  for (const key of keys) await tab.keyboard.press(key);
  await tab.keyboard.type(text);
}

const problems = [];
await withBrowser(async (browser) => {
  // A shared link over a saved draft asks before replacing it: declined,
  // the draft stays; accepted, the shared document opens in that tab. A
  // tab already open on the draft keeps it on screen and in its address
  // (the link is another document, not an edit of the draft), and its next
  // edit saves it as the draft again.
  const drafts = await patientContext(browser);
  const writer = await openPlayground(drafts);
  watchProblems(writer, problems, " (the draft's tab)");
  const draft = "# My draft\n\nWork in progress.\n";
  await writer.fill("#markdown", draft);
  await pollUntil(writer, storedIs, 10000, draft);
  await pollUntil(writer, addressHolds, 10000, { markdown: draft });
  await countDrafts(writer);
  const sharedDoc = "# Someone else's notes\n";
  const sharedLink = url + "/#d=" + Buffer.from(JSON.stringify({ markdown: sharedDoc, style: "book" })).toString("base64url");
  for (const answer of [false, true]) {
    const visit = await drafts.newPage();
    watchProblems(visit, problems, " (the link's tab)");
    await visit.addInitScript((a) => {
      window.asked = [];
      window.confirm = (message) => { window.asked.push(message); return a; };
    }, answer);
    const before = await draftsSeen(writer);
    await visit.goto(sharedLink);
    await pollUntil(visit, () => window.asked.length > 0, 10000);
    assert.deepEqual(await visit.evaluate(() => window.asked),
      ["Replace your document with the one in this link? Your text will be lost."]);
    await pollUntil(visit, (m) => document.getElementById("markdown").value === m, 10000, answer ? sharedDoc : draft);
    if (!answer) {
      await pollUntil(visit, storedIs, 10000, draft);
      await visit.close();
      continue;
    }
    // The link's document is saved, and has reached the draft's tab.
    await pollUntil(visit, storedIs, 10000, sharedDoc);
    await pollUntil(writer, (n) => window.drafts > n, 10000, before);
    assert.equal(await writer.evaluate(shownText), draft);
    assert.equal(await writer.evaluate(addressHolds, { markdown: draft }), true, "the draft's tab changed its address");
    // A reload keeps it too, without asking to replace the link's document.
    await writer.addInitScript(() => {
      window.asked = [];
      window.confirm = (message) => { window.asked.push(message); return false; };
    });
    await writer.reload();
    await pollUntil(writer, renderDone, 30000);
    assert.equal(await writer.evaluate(shownText), draft);
    assert.deepEqual(await writer.evaluate(() => window.asked), []);
    // Its next edit saves its own document; the link's tab keeps the link's.
    await countDrafts(visit);
    await typeAt(writer, ["Control+End"], "More.");
    await pollUntil(writer, storedIs, 10000, draft + "More.");
    await pollUntil(visit, () => window.drafts > 0, 10000);
    assert.equal(await visit.evaluate(shownText), sharedDoc);
    await visit.close();
  }
  await drafts.close();

  // Two tabs on one draft, edited in turn, then closed in either order: no
  // edit is lost. A tab without edits of its own takes the other's newer
  // draft at once; closing does not put an older text back. Then both type
  // within one quiet time before a save (the clock held, so that the
  // second types before the first saves): on different lines, the second
  // save keeps the first's edit as well as its own; on one line, both
  // versions stand in a marked block, and the note says where.
  for (const order of [[0, 1], [1, 0]]) {
    const shared = await patientContext(browser);
    const tabs = [await shared.newPage(), await shared.newPage()];
    await shared.clock.install();
    for (const t of tabs) {
      watchProblems(t, problems, " (two tabs)");
      await t.goto(url + "/");
      await pollUntil(t, () => document.getElementById("status").textContent.startsWith("Ready —"), 30000);
      await countDrafts(t);
    }
    const tag = order.join("");
    const words = ["Alpha", "Bravo", "Charlie", "Delta"].map((w) => w + tag);
    await tabs[0].fill("#markdown", "# Two tabs\n");
    await pollUntil(tabs[1], () => document.getElementById("markdown").value === "# Two tabs\n", 10000);
    for (let i = 0; i < words.length; i++) {
      const t = tabs[i % 2], other = tabs[(i + 1) % 2];
      await typeAt(t, ["Control+End"], " " + words[i]);
      // The other tab sees it through the browser's storage event.
      await pollUntil(other, (w) => document.getElementById("markdown").value.endsWith(" " + w), 10000, words[i]);
    }
    // Interleaved: one types, the other types 0.2 s later (on the clock the
    // tabs share, held still meanwhile); the first saves, its draft reaches
    // the other while that one's edit is not saved yet, then it saves.
    const [first, second] = order.map((i) => tabs[i]);
    const interleaved = async (firstKeys, firstText, secondKeys, secondText) => {
      await shared.clock.pauseAt(await first.evaluate(() => Date.now() + 60000));
      const [firstSeen, secondSeen] = [await draftsSeen(first), await draftsSeen(second)];
      await typeAt(first, firstKeys, firstText);
      await shared.clock.runFor(200);
      await typeAt(second, secondKeys, secondText);
      await shared.clock.runFor(300);  // the first's save is due, not yet the second's
      await pollUntil(second, (n) => window.drafts > n, 10000, secondSeen);
      await shared.clock.runFor(1000);
      await pollUntil(first, (n) => window.drafts > n, 10000, firstSeen);
      await shared.clock.resume();
    };
    // The first at the end of the text, the second at the end of the heading.
    await interleaved(["Control+End"], " Echo" + tag, ["Control+Home", "End"], " Foxtrot" + tag);
    const line2 = " " + [...words, "Echo" + tag].join(" ");
    const merged = "# Two tabs Foxtrot" + tag + "\n" + line2;
    for (const t of tabs) assert.equal(await t.evaluate(shownText), merged, "order " + order);
    assert.equal(await second.isVisible("#draft-note"), false);
    // Both at the end of the text: one line changed by both.
    await interleaved(["Control+End"], " Golf" + tag, ["Control+End"], " Hotel" + tag);
    const marked = "# Two tabs Foxtrot" + tag + "\n<<<<<<< changed in two tabs at once: one version\n" + line2 + " Golf" + tag +
      "\n======= the other version\n" + line2 + " Hotel" + tag + "\n>>>>>>> end of the two versions";
    for (const t of tabs) assert.equal(await t.evaluate(shownText), marked, "order " + order);
    assert.equal(await second.isVisible("#draft-note"), true);
    assert.match(await second.textContent("#draft-note"), /\blines 2\u20136\b/);
    for (const i of order) await tabs[i].close({ runBeforeUnload: true });
    const reopened = await shared.newPage();
    await reopened.goto(url + "/");
    await pollUntil(reopened, () => document.getElementById("markdown").value.startsWith("# Two tabs"), 10000);
    assert.equal(await reopened.inputValue("#markdown"), marked, "closed in the order " + order);
    await shared.close();
  }

  const errors = problems.filter((p) => !/status of 42[29]/.test(p));
  assert.deepEqual(errors, [], "errors in the page: " + errors.join("; "));
  console.log("playground drafts: ok");
});
