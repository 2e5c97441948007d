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
  const MAX_EDITS = 1000;

  // The lines that a[a0..a1) and b[b0..b1) share, as pairs [i, j] in order
  // (a shortest edit script, searched diagonal by diagonal); null when the
  // two differ in more than MAX_EDITS lines.
  function sharedLines(a, a0, a1, b, b0, b1) {
    const n = a1 - a0, m = b1 - b0, most = Math.min(n + m, MAX_EDITS);
    const mid = most + 1;
    const far = new Int32Array(2 * most + 3);  // far[mid + k]: the furthest x reached on diagonal k
    const rounds = [];
    for (let d = 0; d <= most; d++) {
      rounds.push(far.slice(mid - d - 1, mid + d + 2));  // diagonals -d-1 to d+1
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && far[mid + k - 1] < far[mid + k + 1]) ? far[mid + k + 1] : far[mid + k - 1] + 1;
        let y = x - k;
        while (x < n && y < m && a[a0 + x] === b[b0 + y]) { x++; y++; }
        far[mid + k] = x;
        if (x >= n && y >= m) return walkBack(rounds, d, n, m, a0, b0);
      }
    }
    return null;
  }
  function walkBack(rounds, edits, n, m, a0, b0) {
    const pairs = [];
    let x = n, y = m;
    for (let d = edits; d > 0; d--) {
      const far = rounds[d], o = d + 1;  // far[o + k]: diagonal k before round d
      const k = x - y;
      const from = k === -d || (k !== d && far[o + k - 1] < far[o + k + 1]) ? k + 1 : k - 1;
      const px = far[o + from], py = px - from;
      while (x > px && y > py) pairs.push([a0 + --x, b0 + --y]);
      x = px;
      y = py;
    }
    while (x > 0 && y > 0) pairs.push([a0 + --x, b0 + --y]);
    return pairs.reverse();
  }

  // Lines as they are first compared. A blank line carries the line of
  // text before it: blank lines are everywhere in Markdown, and matched
  // with any other they would pair a changed paragraph with a new one typed
  // before it (and take the changed one for new).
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
  function changes(a, b) {
    const ka = keys(a), kb = keys(b);
    let lo = 0;
    while (lo < ka.length && lo < kb.length && ka[lo] === kb[lo]) lo++;
    let ea = ka.length, eb = kb.length;
    while (ea > lo && eb > lo && ka[ea - 1] === kb[eb - 1]) { ea--; eb--; }
    if (lo === ea && lo === eb) return [];
    const pairs = sharedLines(ka, lo, ea, kb, lo, eb) || [];
    const hunks = [];
    let i = lo, j = lo;
    for (const [pi, pj] of [...pairs, [ea, eb]]) {
      if (pi > i || pj > j) hunks.push(...paired(a, b, { a0: i, a1: pi, b0: j, b1: pj }));
      i = pi + 1;
      j = pj + 1;
    }
    return hunks;
  }

  // Stretches of changed lines larger than this (lines of one side times
  // lines of the other) stay one change.
  const MAX_PAIRING = 250000;

  // How alike two lines of text are: the share of their words in common
  // (0 to 1), for lines that are not blank.
  function words(line) {
    const count = new Map();
    for (const w of line.split(/\s+/)) if (w) count.set(w, (count.get(w) || 0) + 1);
    return count;
  }
  function alike(x, y) {
    let common = 0, total = 0;
    for (const [w, n] of x) { common += Math.min(n, y.get(w) || 0); total += n; }
    for (const n of y.values()) total += n;
    return total ? (2 * common) / total : 0;
  }

  // A stretch where no line was shared at first (paragraphs changed one
  // after another, with new ones among them) split into the changes of
  // single lines: each changed line paired with the line it most likely
  // became (more than half of its words kept), and the blank lines and
  // equal lines between them shared; the pairing that keeps most is taken.
  function paired(a, b, h) {
    const n = h.a1 - h.a0, m = h.b1 - h.b0;
    if (!n || !m || n * m > MAX_PAIRING) return [h];
    const wa = [], wb = [];
    for (let i = 0; i < n; i++) wa.push(words(a[h.a0 + i]));
    for (let j = 0; j < m; j++) wb.push(words(b[h.b0 + j]));
    // The worth of taking a[i] and b[j] together: equal lines of text 1,
    // blank lines 0.5 (they carry nothing of their own), changed lines
    // their likeness.
    const worth = (i, j) => {
      const x = a[h.a0 + i], y = b[h.b0 + j];
      if (x === y) return wa[i].size ? 1 : 0.5;
      if (!wa[i].size || !wb[j].size) return 0;
      const like = alike(wa[i], wb[j]);
      return like > 0.5 ? like : 0;
    };
    const best = new Float64Array((n + 1) * (m + 1));
    const at = (i, j) => i * (m + 1) + j;
    for (let i = 1; i <= n; i++) {
      for (let j = 1; j <= m; j++) {
        const w = worth(i - 1, j - 1);
        best[at(i, j)] = Math.max(best[at(i - 1, j)], best[at(i, j - 1)], w ? best[at(i - 1, j - 1)] + w : 0);
      }
    }
    // Walked back from the end: lines taken together, each blank or equal
    // pair ending a change.
    const out = [];
    let i = n, j = m, open = null;
    const step = (di, dj) => {
      const same = di && dj && a[h.a0 + i - 1] === b[h.b0 + j - 1];
      if (same) open = null;
      else if (!open) out.push((open = { a1: h.a0 + i, b1: h.b0 + j }));
      i -= di;
      j -= dj;
      if (open) { open.a0 = h.a0 + i; open.b0 = h.b0 + j; }
    };
    while (i > 0 || j > 0) {
      const w = i > 0 && j > 0 ? worth(i - 1, j - 1) : 0;
      if (w && best[at(i, j)] === best[at(i - 1, j - 1)] + w) step(1, 1);
      else if (i > 0 && (j === 0 || best[at(i, j)] === best[at(i - 1, j)])) step(1, 0);
      else step(0, 1);
    }
    return out.reverse();
  }

  // The changes of both sides in order of place, in groups of those that
  // cannot be made one by one: changes of the two sides clash when they
  // change a line in common, or both put lines at one place (lines that
  // one side puts right before or after lines the other changed go there),
  // and a group holds the changes that clash with one of its own. In order
  // of place, a change clashes with the group when the other side's changes
  // in it reach past its start, or put lines where it puts its own.
  function groupsOf(all) {
    all.sort((x, y) => x.a0 - y.a0 || (x.a1 > x.a0) - (y.a1 > y.a0) || x.side - y.side);
    const groups = [];
    let reach = [], put = [];
    for (const h of all) {
      const other = 1 - h.side, putting = h.a0 === h.a1;
      if (groups.length && (reach[other] > h.a0 || (putting && put[other] === h.a0))) {
        groups[groups.length - 1].push(h);
      } else {
        groups.push([h]);
        reach = [-1, -1];
        put = [-1, -1];
      }
      if (putting) put[h.side] = h.a0;
      else reach[h.side] = Math.max(reach[h.side], h.a1);
    }
    return groups;
  }

  // One side's lines for the base lines [lo, hi), with its changes there.
  function version(base, lines, hunks, lo, hi) {
    let out = [], at = lo;
    for (const h of hunks) {
      out = out.concat(base.slice(at, h.a0), lines.slice(h.b0, h.b1));
      at = h.a1;
    }
    return out.concat(base.slice(at, hi));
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
    const groups = groupsOf(all);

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
      const lo = group[0].a0, hi = group.reduce((most, h) => Math.max(most, h.a1), lo);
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
