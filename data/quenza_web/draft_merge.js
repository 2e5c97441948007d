// Merging the playground's draft: two tabs that both changed it since the
// draft they last agreed on. Served at the head of the playground's script
// (it defines `DraftMerge` there) and loaded by node for its tests.
const DraftMerge = (function () {
  "use strict";

  // The lines around both versions of lines that two tabs changed at once.
  const MARKS = Object.freeze({
    start: "<<<<<<< changed in two tabs at once: one version",
    split: "======= the other version",
    end: ">>>>>>> end of the two versions",
  });

  // Drafts that differ in more places than this (a text pasted over
  // another) count as one change of every line between their common start
  // and end: the search for the shared lines stays within a bounded number
  // of passes over the text.
  const MAX_EDITS = 400;

  // The lines that a[a0..a1) and b[b0..b1) share, as pairs [i, j] in order
  // (a shortest edit script, searched diagonal by diagonal); null when the
  // two differ in more than MAX_EDITS lines.
  function sharedLines(a, a0, a1, b, b0, b1) {
    const n = a1 - a0, m = b1 - b0, most = Math.min(n + m, MAX_EDITS);
    const mid = most + 1;
    const far = new Int32Array(2 * most + 3);  // far[mid + k]: the furthest x reached on diagonal k
    const rounds = [];
    for (let d = 0; d <= most; d++) {
      rounds.push(far.slice());
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && far[mid + k - 1] < far[mid + k + 1]) ? far[mid + k + 1] : far[mid + k - 1] + 1;
        let y = x - k;
        while (x < n && y < m && a[a0 + x] === b[b0 + y]) { x++; y++; }
        far[mid + k] = x;
        if (x >= n && y >= m) return walkBack(rounds, mid, d, n, m, a0, b0);
      }
    }
    return null;
  }
  function walkBack(rounds, mid, edits, n, m, a0, b0) {
    const pairs = [];
    let x = n, y = m;
    for (let d = edits; d > 0; d--) {
      const far = rounds[d];
      const k = x - y;
      const from = k === -d || (k !== d && far[mid + k - 1] < far[mid + k + 1]) ? k + 1 : k - 1;
      const px = far[mid + from], py = px - from;
      while (x > px && y > py) pairs.push([a0 + --x, b0 + --y]);
      x = px;
      y = py;
    }
    while (x > 0 && y > 0) pairs.push([a0 + --x, b0 + --y]);
    return pairs.reverse();
  }

  // Lines as they are compared. A blank line carries the line of text
  // before it: blank lines are everywhere in Markdown, and matched with any
  // other they would pair a changed paragraph with a new one typed before
  // it (and take the changed one for new), where the paragraph with its
  // blank line is one change.
  function keys(lines) {
    let text = "";
    return lines.map((line) => {
      if (line.trim() !== "") return (text = line);
      return "\u0000" + line + "\u0000" + text;
    });
  }

  // The changes that turn the lines a into the lines b, in order: hunks
  // { a0, a1, b0, b1 } (a[a0..a1) becomes b[b0..b1)), each apart from the
  // next by at least one shared line.
  function changes(lines, other) {
    const a = keys(lines), b = keys(other);
    let lo = 0;
    while (lo < a.length && lo < b.length && a[lo] === b[lo]) lo++;
    let ea = a.length, eb = b.length;
    while (ea > lo && eb > lo && a[ea - 1] === b[eb - 1]) { ea--; eb--; }
    if (lo === ea && lo === eb) return [];
    const pairs = sharedLines(a, lo, ea, b, lo, eb) || [];
    const hunks = [];
    let i = lo, j = lo;
    for (const [pi, pj] of [...pairs, [ea, eb]]) {
      if (pi > i || pj > j) hunks.push(...sameShape(lines, other, { a0: i, a1: pi, b0: j, b1: pj }));
      i = pi + 1;
      j = pj + 1;
    }
    return hunks;
  }
  // Paragraphs changed one after another are one change above (the blank
  // line between them follows a changed line); when both sides have their
  // blank lines at the same places, each paragraph is a change of its own,
  // and the blank lines are shared.
  function sameShape(a, b, h) {
    if (h.a1 - h.a0 !== h.b1 - h.b0) return [h];
    const blank = (line) => line.trim() === "";
    for (let i = 0; i < h.a1 - h.a0; i++) if (blank(a[h.a0 + i]) !== blank(b[h.b0 + i])) return [h];
    const out = [];
    for (let i = 0; i < h.a1 - h.a0; i++) {
      if (a[h.a0 + i] === b[h.b0 + i]) continue;
      const last = out[out.length - 1];
      if (last && last.a1 === h.a0 + i) { last.a1++; last.b1++; }
      else out.push({ a0: h.a0 + i, a1: h.a0 + i + 1, b0: h.b0 + i, b1: h.b0 + i + 1 });
    }
    return out;
  }

  // Two changes of different sides that cannot both be made as they are:
  // they change a line in common, or both put lines at one place. Lines put
  // right before or after lines the other side changed go there.
  function clash(x, y) {
    const xPut = x.a0 === x.a1, yPut = y.a0 === y.a1;
    if (xPut && yPut) return x.a0 === y.a0;
    if (xPut) return y.a0 < x.a0 && x.a0 < y.a1;
    if (yPut) return x.a0 < y.a0 && y.a0 < x.a1;
    return x.a0 < y.a1 && y.a0 < x.a1;
  }

  // One side's lines for the base lines [lo, hi), with its changes there.
  function version(base, lines, hunks, lo, hi) {
    const out = [];
    let at = lo;
    for (const h of hunks) {
      out.push(...base.slice(at, h.a0), ...lines.slice(h.b0, h.b1));
      at = h.a1;
    }
    out.push(...base.slice(at, hi));
    return out;
  }

  // The text with both sides' changes of `base`, line by line. A change
  // made by one side goes in; one made alike by both goes in once; lines
  // that the two changed differently are kept in both versions, one block
  // between MARKS, the versions in an order that does not depend on which
  // side is which (so two tabs merging each other's draft come to the same
  // text). `blocks` lists those blocks as line numbers from 1 (markers
  // included); `at` carries a place in `mine` over to the merged text.
  function mergeText(base, theirs, mine) {
    const B = base.split("\n"), sides = [theirs.split("\n"), mine.split("\n")];
    const M = sides[1];
    const all = [];
    sides.forEach((lines, side) => { for (const h of changes(B, lines)) all.push({ ...h, side }); });
    all.sort((x, y) => x.a0 - y.a0 || (x.a1 > x.a0) - (y.a1 > y.a0) || x.side - y.side);
    const groups = [];
    for (const h of all) {
      const group = groups[groups.length - 1];
      if (group && group.some((g) => g.side !== h.side && clash(g, h))) group.push(h);
      else groups.push([h]);
    }

    const out = [];
    const mineAt = new Array(M.length);  // each line of mine: [its line in out, whether it is there as it was]
    let pos = 0, mpos = 0;
    const keep = (lines, asMine) => {
      for (const line of lines) {
        if (asMine) mineAt[mpos++] = [out.length, true];
        out.push(line);
      }
    };
    const blocks = [];
    for (const group of groups) {
      const lo = Math.min(...group.map((h) => h.a0)), hi = Math.max(...group.map((h) => h.a1));
      keep(B.slice(pos, lo), true);
      pos = hi;
      const [tv, mv] = [0, 1].map((side) => version(B, sides[side], group.filter((h) => h.side === side), lo, hi));
      const mineChanged = group.some((h) => h.side === 1), theirsChanged = group.some((h) => h.side === 0);
      if (!theirsChanged || tv.join("\n") === mv.join("\n")) {
        keep(mv, true);
      } else if (!mineChanged) {
        for (let i = 0; i < mv.length; i++) mineAt[mpos++] = [out.length, false];
        keep(tv, false);
      } else {
        // Lines alike at the start and end of both versions stand once,
        // around the block.
        let head = 0, tail = 0;
        while (head < tv.length && head < mv.length && tv[head] === mv[head]) head++;
        while (tail < tv.length - head && tail < mv.length - head && tv[tv.length - 1 - tail] === mv[mv.length - 1 - tail]) tail++;
        const [t, m] = [tv, mv].map((v) => v.slice(head, v.length - tail));
        const [first, second] = t.join("\n") < m.join("\n") ? [t, m] : [m, t];
        keep(mv.slice(0, head), true);
        const from = out.length;
        out.push(MARKS.start);
        keep(first, first === m);
        out.push(MARKS.split);
        keep(second, second === m);
        out.push(MARKS.end);
        blocks.push({ from: from + 1, to: out.length });
        keep(mv.slice(mv.length - tail), true);
      }
    }
    keep(B.slice(pos), true);

    const text = out.join("\n");
    const starts = [];
    let sum = 0;
    for (const line of out) { starts.push(sum); sum += line.length + 1; }
    const at = (p) => {
      let line = 0, col = p;
      while (line < M.length - 1 && col > M[line].length) { col -= M[line].length + 1; line++; }
      const [to, same] = mineAt[line] || [out.length - 1, false];
      if (to >= out.length) return text.length;
      return starts[to] + (same ? Math.min(col, out[to].length) : 0);
    };
    return { text, blocks, at };
  }

  // Two drafts (states of the playground) made on one base: the text
  // merged as above; every other field takes the side that changed it
  // (both sides alike, the one that sorts first).
  function mergeStates(base, theirs, mine) {
    const json = (v) => JSON.stringify(v) ?? "";
    const str = (v) => (typeof v === "string" ? v : "");
    const words = mergeText(str(base.markdown), str(theirs.markdown), str(mine.markdown));
    const state = {};
    for (const key of new Set([...Object.keys(mine), ...Object.keys(theirs)])) {
      if (key === "markdown") continue;
      const [b, t, m] = [base[key], theirs[key], mine[key]].map(json);
      const value = m === b ? theirs[key] : t === b || t === m ? mine[key] : t < m ? theirs[key] : mine[key];
      if (value !== undefined) state[key] = value;
    }
    state.markdown = words.text;
    return { state, blocks: words.blocks, at: words.at };
  }

  return { MARKS, mergeText, mergeStates };
})();
if (typeof module === "object" && module.exports) module.exports = DraftMerge;
