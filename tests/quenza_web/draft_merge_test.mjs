// The merge of the playground's draft when two tabs changed it at once,
// run on the same file the page is served with. Random edits of a seeded
// generator: every word typed by either tab is kept, none twice, and none
// cut, except that lines both tabs changed stand in both versions inside
// one marked block.
import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { MARKS, mergeText, mergeStates } = require("../../data/quenza_web/draft_merge.js");

function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { below: (n) => Math.floor(next() * n), chance: (p) => next() < p };
}

// A document of headings and paragraphs, one line each, blank lines
// between; every word in it and every word typed is unique.
function makeDocument(rng, paragraphs) {
  let n = 0;
  const word = () => "base" + n++;
  const lines = [];
  for (let p = 0; p < paragraphs; p++) {
    if (p) lines.push("");
    if (rng.chance(0.2)) lines.push("## " + word() + " " + word());
    else lines.push(Array.from({ length: 3 + rng.below(6) }, word).join(" "));
  }
  return lines;
}

// One tab's typing on the base lines: words added at the end of a line, in
// the middle of one or as a new paragraph, and now and then a word
// deleted. Returns its text, the base lines it changed, the places where it
// put new lines, the words it typed and those it deleted.
function typeInTab(rng, base, tab, edits) {
  const lines = base.map((l) => [l]);  // what each base line became (new paragraphs go after it)
  const changed = new Set(), putAfter = new Set(), typed = [], deleted = [];
  for (let e = 0; e < edits; e++) {
    const i = 2 * rng.below((base.length + 1) / 2);  // a line with words
    const w = tab + "w" + e;
    const kind = rng.below(10);
    if (kind < 5) {
      lines[i][0] += " " + w;
      changed.add(i);
    } else if (kind < 8) {
      const words = lines[i][0].split(" ");
      words.splice(1 + rng.below(words.length), 0, w);
      lines[i][0] = words.join(" ");
      changed.add(i);
    } else if (kind < 9) {
      lines[i].push("", w + " " + tab + "x" + e);
      typed.push(tab + "x" + e);
      putAfter.add(i);
    } else {
      const words = lines[i][0].split(" ");
      if (words.length > 2 && !words[0].startsWith("#")) {
        const [gone] = words.splice(1 + rng.below(words.length - 1), 1);
        lines[i][0] = words.join(" ");
        changed.add(i);
        deleted.push(gone);
      }
      continue;
    }
    typed.push(w);
  }
  return { text: lines.flat().join("\n"), changed, putAfter, typed, deleted };
}

// The words of a merged text outside and inside its marked blocks.
function wordsOf(text) {
  const outside = [], inside = [];
  let depth = 0;
  for (const line of text.split("\n")) {
    if (line === MARKS.start) { depth++; continue; }
    if (line === MARKS.end) { depth--; continue; }
    if (line === MARKS.split) continue;
    for (const w of line.split(/\s+/)) if (w && w !== "##") (depth ? inside : outside).push(w);
  }
  assert.equal(depth, 0, "unbalanced markers");
  return { outside, inside };
}

test("seeded concurrent typing keeps every word once outside marked blocks", () => {
  let scripts = 0, clean = 0;
  for (let seed = 1; seed <= 300; seed++) {
    const rng = generator(seed);
    const base = makeDocument(rng, 3 + rng.below(12));
    const a = typeInTab(rng, base, "a", 1 + rng.below(6));
    const b = typeInTab(rng, base, "b", 1 + rng.below(6));
    const baseText = base.join("\n");
    const merged = mergeText(baseText, a.text, b.text);
    const where = `seed ${seed}:\n${merged.text}`;
    // Either tab merging the other's draft comes to the same text.
    assert.equal(mergeText(baseText, b.text, a.text).text, merged.text, where);

    const { outside, inside } = wordsOf(merged.text);
    const all = new Set([...baseText.split(/\s+/), ...a.typed, ...b.typed]);
    const gone = new Set([...a.deleted, ...b.deleted]);
    for (const w of [...outside, ...inside]) assert.ok(all.has(w), `a word cut or made up: '${w}' (${where})`);
    const count = new Map();
    for (const w of outside) count.set(w, (count.get(w) || 0) + 1);
    for (const [w, n] of count) assert.equal(n, 1, `'${w}' ${n} times (${where})`);
    for (const w of all) {
      if (w === "##" || !w) continue;
      if (gone.has(w)) assert.ok(!count.has(w), `deleted '${w}' is back (${where})`);
      else assert.ok(count.has(w) || inside.includes(w), `'${w}' lost (${where})`);
    }

    // Tabs that changed different lines (and put new lines at different
    // places) need no marked block.
    const apart = ![...a.changed].some((i) => b.changed.has(i)) && ![...a.putAfter].some((i) => b.putAfter.has(i));
    if (apart) {
      assert.deepEqual(merged.blocks, [], where);
      clean++;
    } else {
      // Each block is where the note says it is.
      const lines = merged.text.split("\n");
      for (const { from, to } of merged.blocks) {
        assert.equal(lines[from - 1], MARKS.start, where);
        assert.equal(lines[to - 1], MARKS.end, where);
      }
    }
    // The caret after a word this tab typed stays right after that word.
    for (const w of b.typed.filter((w) => !b.deleted.includes(w))) {
      const end = b.text.indexOf(w) + w.length;
      const p = merged.at(end);
      assert.equal(merged.text.slice(p - w.length, p), w, `caret after '${w}' (${where})`);
    }
    scripts++;
  }
  assert.ok(clean > 50 && scripts - clean > 50, `${clean} of ${scripts} scripts apart`);
});

test("words added to paragraphs 2 and 6 in one tab and 4 in the other are all kept once", () => {
  const paragraphs = Array.from({ length: 8 }, (_, i) => `Paragraph ${i + 1} text.`);
  const base = paragraphs.join("\n\n") + "\n";
  const add = (text, n, word) => text.replace(`Paragraph ${n} text.`, `Paragraph ${n} text. ${word}`);
  const tabA = add(add(base, 2, "Alpha"), 6, "Golf");
  const tabB = add(base, 4, "Delta");
  const merged = mergeText(base, tabA, tabB);
  assert.equal(merged.text, add(add(add(base, 2, "Alpha"), 6, "Golf"), 4, "Delta"));
  assert.deepEqual(merged.blocks, []);
});

test("one line changed by both tabs stands in both versions, in one marked block", () => {
  const base = "# Title\n\nOne line.\n\nLast line.\n";
  const merged = mergeText(base, "# Title\n\nOne line. Echo\n\nLast line.\n", "# Title\n\nOne line. Foxtrot\n\nLast line. Golf\n");
  assert.equal(merged.text, "# Title\n\n" + MARKS.start + "\nOne line. Echo\n" + MARKS.split + "\nOne line. Foxtrot\n" +
    MARKS.end + "\n\nLast line. Golf\n");
  assert.deepEqual(merged.blocks, [{ from: 3, to: 7 }]);
});

test("the other fields take the side that changed them, alike from either tab", () => {
  const base = { markdown: "x", style: "default", margin: "20", theme: "" };
  const one = { ...base, style: "book", theme: "ocean" };
  const other = { ...base, margin: "10", theme: "monokai" };
  const merged = mergeStates(base, one, other).state;
  assert.deepEqual(merged, { markdown: "x", style: "book", margin: "10", theme: "monokai" });
  assert.deepEqual(mergeStates(base, other, one).state, merged);
});

test("texts that differ everywhere merge in bounded time", () => {
  const many = (tag) => Array.from({ length: 20000 }, (_, i) => tag + i).join("\n");
  const merged = mergeText(many("base"), many("one"), many("base"));
  assert.equal(merged.text, many("one"));
});
