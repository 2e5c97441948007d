// The playground: editor, knobs, render through POST /render, PDF preview,
// local saving and shareable links. Served as a file of its own so that the
// page's Content-Security-Policy needs no inline scripts.
const SAMPLES = {{SAMPLES}};

(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const STATE_KEY = "quenza-web-state";
  const THEME_KEY = "quenza-theme";
  const KNOBS = ["style", "theme", "code-theme", "page-size", "margin", "language", "header", "footer"];
  const CHECKS = ["pageless", "hyphenate"];
  const CUSTOM_SIZE = /^[0-9]+(\.[0-9]+)?x[0-9]+(\.[0-9]+)?$/i;

  // The text fields of the state are replaced by fresh ones at times (their
  // undo history goes with them, below): they are looked up by id, and
  // their events are taken where they bubble to.
  const editor = () => $("markdown");
  const TEXT_FIELDS = ["markdown", "theme", "code-theme", "page-size-custom", "margin", "header", "footer", "custom-css"];
  const statusLine = $("status");
  const errorBox = $("error-box");
  const renderBtn = $("render-btn");
  // Render is off while a render runs and while a refusal's wait lasts. It
  // is marked off rather than disabled: a disabled button gives up the
  // keyboard focus (to the page itself), and a keyboard user would have to
  // find it again. Pressed while off, it only asks for a render once it is
  // on again.
  function renderAvailable(on) {
    if (on) renderBtn.removeAttribute("aria-disabled");
    else renderBtn.setAttribute("aria-disabled", "true");
  }
  const workbench = $("workbench");
  const staleNote = $("preview-stale");
  const stack = document.querySelector(".preview-stack");

  let rendering = false;
  let wantAnother = false;
  let lastRenderStart = 0;
  let saveTimer = null;
  let renderTimer = null;
  // After a "too many renders" refusal, nothing is sent until this time
  // (its Retry-After): Render waits, and so does auto-render.
  let notBefore = 0;
  let countdown = null;
  // The service's allowance of renders a minute for one address, and when
  // this page's renders started: auto-render keeps below the allowance.
  const PER_MINUTE = Number(document.querySelector('meta[name="quenza-renders-per-minute"]')?.content) || 30;
  const started = [];

  // ---- state ---------------------------------------------------------
  function currentState() {
    const s = { markdown: editor().value };
    for (const id of KNOBS) s[id.replace(/-/g, "_")] = $(id).value;
    const custom = $("page-size-custom").value.trim();
    if (custom) s.page_size = custom;
    for (const id of CHECKS) s[id] = $(id).checked;
    s.custom_css = $("custom-css").value;
    return s;
  }

  function setSelect(select, value, fallback) {
    const has = Array.from(select.options).some((o) => o.value === value);
    select.value = has ? value : fallback;
  }

  // Fills the controls. `fresh`: the text fields start a new undo history,
  // so that Ctrl+Z cannot bring back a text they held before.
  function applyState(s, fresh) {
    if (!s || typeof s !== "object") throw new Error("no state");
    if (fresh) for (const id of TEXT_FIELDS) renew($(id));
    if (typeof s.markdown === "string" && editor().value !== s.markdown) editor().value = s.markdown;
    setSelect($("style"), s.style || "default", "default");
    $("theme").value = s.theme || "";
    $("code-theme").value = s.code_theme || "";
    // A size the list does not name goes back into the custom field as it
    // was typed ("100x200mm", "6x9in" included), so a reload or a shared
    // link keeps the page the author chose.
    const size = String(s.page_size || "a4");
    const named = Array.from($("page-size").options).some((o) => o.value === size);
    if (CUSTOM_SIZE.test(size) || !named) {
      $("page-size-custom").value = size;
      $("page-size").value = "a4";
    } else {
      $("page-size-custom").value = "";
      $("page-size").value = size;
    }
    $("margin").value = s.margin == null || s.margin === "" ? "20" : s.margin;
    setSelect($("language"), s.language || "en", "en");
    $("header").value = s.header || "";
    $("footer").value = s.footer || "";
    for (const id of CHECKS) $(id).checked = !!s[id];
    $("custom-css").value = s.custom_css || "";
    applyPageless();
  }

  function applyPageless() {
    const on = $("pageless").checked;
    $("header").disabled = on;
    $("footer").disabled = on;
    $("pageless-hint").hidden = !on;
  }

  // ---- sharing: "#d=" + payload ----------------------------------------
  function toBase64Url(bytes) {
    let bin = "";
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  function fromBase64Url(text) {
    let b = text.replace(/-/g, "+").replace(/_/g, "/");
    while (b.length % 4) b += "=";
    const bin = atob(b);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  async function pipeThrough(bytes, stream) {
    const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
    return new Uint8Array(await out.arrayBuffer());
  }
  async function encodeState(s) {
    const bytes = new TextEncoder().encode(JSON.stringify(s));
    if (typeof CompressionStream === "function") {
      try { return "z" + toBase64Url(await pipeThrough(bytes, new CompressionStream("deflate-raw"))); } catch (e) { /* plain form below */ }
    }
    return toBase64Url(bytes);
  }
  async function decodeState(payload) {
    let bytes;
    if (payload.startsWith("z")) {
      bytes = await pipeThrough(fromBase64Url(payload.slice(1)), new DecompressionStream("deflate-raw"));
    } else {
      bytes = fromBase64Url(payload);
    }
    return JSON.parse(new TextDecoder().decode(bytes));
  }

  // ---- the draft, and the tab that edits it ----------------------------
  // The one saved draft is shared by every tab of the playground, and one
  // tab at a time edits it: the tab opened or reloaded last, or the one
  // where "Edit here" was pressed last. The saved draft names that tab (its
  // EDITING field, which links do not carry). Every other tab shows the
  // draft read-only and follows it as it changes; it never writes it. So no
  // two tabs ever have edits of their own to merge, and nothing typed in one
  // is lost or copied by another.
  //
  // The editing tab saves the draft at every change (its address follows
  // after a quiet time): a tab taken over a moment after the last key in
  // another starts from the text that key made, and a reload finds it too.
  //
  // A tab that was closed, or crashed, while it edited leaves the others
  // read-only (nothing tells a crashed tab from a quiet one): any of them
  // takes over with "Edit here", and a tab opened anew takes over by itself.
  //
  // A browser may refuse to store the draft (site data blocked, some
  // private modes, storage full). The stored draft then stays what it was,
  // and is no word from another tab: this tab goes on editing what it
  // shows, and says that the draft is kept only here and in the address.
  //
  // Text typed while the browser refused is newer than the stored draft,
  // and another tab that takes over starts from that older draft. The tab
  // holding the newer text then does not follow it: it offers its text to
  // the tab that took over (a message between the tabs, which storage
  // does not carry), and that tab goes on from it, as long as nothing has
  // been typed there yet. Until the other tab has it, and for good when it
  // declines (or cannot answer), this tab keeps its text, read-only, and
  // says so: Edit here goes on from it.
  const EDITING = "editing_tab";
  // Of one length: a tab taking over writes the stored draft anew under
  // its own name, which then fits where the old one did (a full storage).
  const TAB = Array.from(crypto.getRandomValues(new Uint32Array(3)), (n) => n.toString(36).padStart(7, "0")).join("");
  let editing = false;
  let lastSeen = null;  // the stored draft as this tab last wrote or followed it (or found when it could not write)
  const UNREAD = {};    // lastSeen when it could not write, nor read what was there
  let refused = null;   // why this tab's last save failed ("full", "denied"), or null
  let keeping = false;  // read-only, this tab keeps newer text than the draft another tab edits
  let mayAdopt = false; // this tab took over and nothing was changed here since: newer text offered is taken
  let handed = null;    // what became of text this tab handed on, or brought here (for the note)
  let offeredTo = null; // the tab this one offered its text to
  const peers = typeof BroadcastChannel === "function" ? new BroadcastChannel("quenza-web-draft") : null;

  function storedText() {
    try { return localStorage.getItem(STATE_KEY); } catch (e) { return null; }
  }
  function parseDraft(text) {
    try {
      const s = JSON.parse(text);
      return s && typeof s === "object" && !Array.isArray(s) ? s : null;
    } catch (e) {
      return null;
    }
  }

  function put(state) {
    const text = JSON.stringify({ ...state, [EDITING]: TAB });
    if (text === lastSeen) return;
    try {
      localStorage.setItem(STATE_KEY, text);
      lastSeen = text;
      showRefused(null);
    } catch (e) {
      lastSeen = storedText() ?? UNREAD;
      showRefused(e && (e.name === "QuotaExceededError" || e.name === "NS_ERROR_DOM_QUOTA_REACHED") ? "full" : "denied");
    }
  }

  // Under the status line (whose renders' news would soon replace it), set
  // only when what it says changes: a screen reader hears it once. The
  // element stays in the page, empty when there is nothing to say, so
  // that it is a live region before its first words.
  const REFUSED = {
    denied: "this browser does not let this site store it.",
    full: "this browser's storage for this site is full.",
  };
  function showRefused(why) {
    refused = why;
    showNote();
  }
  function noteText() {
    const unsaved = refused ? "Your draft is not saved: " + REFUSED[refused] + " " : "";
    if (handed?.kind === "kept") {
      return unsaved + "Another tab now edits an older draft; this tab keeps your newer text: " +
        "use Edit here to go on with it, or Copy link to keep it.";
    }
    if (handed?.kind === "went") {
      return "Your draft went on to the tab opened last: edit it there." + (handed.refused
        ? " It is not saved: " + REFUSED[handed.refused] + " That tab keeps it in its address: use Copy link there to keep it."
        : " It is saved.");
    }
    const brought = handed?.kind === "brought" ? "This is your newer draft from the tab edited before. " : "";
    if (!refused) return brought;
    return brought + unsaved + (tooLong
      ? "It is kept only in this tab: it is too long for a link, so copy the text itself to keep it."
      : "It is kept only in this tab and in its address: use Copy link to keep it.");
  }
  function showNote() {
    const note = $("draft-unsaved");
    const text = noteText().trim();
    if (note.textContent !== text) note.textContent = text;
  }
  // Saves the draft if this tab edits it. Another tab may have taken over
  // a moment ago, its word still on its way: this tab then follows it
  // instead, writing nothing.
  function writeDraft() {
    if (editing && !sync()) put(currentState());
  }

  // This tab edits the draft from now on, starting from `state` with fresh
  // undo histories; the others turn read-only when they see its name.
  function takeOver(state, adopt = true) {
    editing = true;
    keeping = false;
    mayAdopt = adopt;
    handed = null;
    applyState(state, true);
    showEditing();
    put(currentState());
    showNote();
  }

  // Another tab's draft: shown read-only (a tab that edited until now drops
  // the undo history of its own typing), the reader's place in the text
  // kept. Its saving is the other tab's business.
  function followDraft(state) {
    // (The tab this one handed its text to has stored it: nothing changes.)
    const same = sameDraft(state, currentState());
    keepingPlace(() => {
      applyState(state, editing);
      editing = false;
      showEditing();
    });
    keeping = false;
    if (!same) handed = null;
    else if (handed?.kind === "kept") handed = { kind: "went", refused: null };
    showRefused(null);
    shownChanged();
  }
  // Runs `change` and puts the reader's place in the text back; returns
  // the editor, which may be a fresh one.
  function keepingPlace(change) {
    const was = editor();
    const [start, end, top] = [was.selectionStart, was.selectionEnd, was.scrollTop];
    change();
    const box = editor();
    box.setSelectionRange(start, end);
    box.scrollTop = top;
    return box;
  }

  // Brings this tab up to the saved draft, when another tab has saved it
  // (then returns true).
  function sync() {
    const text = storedText();
    if (text === null || text === lastSeen) return false;
    // The first draft this tab can read after its own write failed unread
    // is the one that write could not replace.
    const failedOver = lastSeen === UNREAD;
    lastSeen = text;
    if (failedOver) return false;
    const state = parseDraft(text);
    if (!state || state[EDITING] === TAB) return false;
    // Text this tab could not store is not given up for an older draft.
    if (keeping && !sameDraft(state, currentState())) return true;
    if (editing && refused && !sameDraft(state, currentState())) {
      handOver(state[EDITING]);
      return true;
    }
    followDraft(state);
    return true;
  }

  // Two drafts with the same content (whichever tab edits them).
  function sameDraft(a, b) {
    const { [EDITING]: x, ...left } = a;
    const { [EDITING]: y, ...right } = b;
    return JSON.stringify(left, Object.keys(left).sort()) === JSON.stringify(right, Object.keys(right).sort());
  }

  // Another tab (`to`) took over from an older draft than this tab shows:
  // this tab turns read-only, keeping its text, and offers it to that tab.
  function handOver(to) {
    keepingPlace(() => {
      editing = false;
      keeping = true;
      handed = { kind: "kept" };
      showEditing();
    });
    showNote();
    offeredTo = to;
    peers?.postMessage({ type: "offer", from: TAB, to, state: currentState() });
  }

  peers?.addEventListener("message", (e) => {
    const m = e.data;
    if (!m || typeof m !== "object" || m.to !== TAB) return;
    if (m.type === "offer" && m.state && typeof m.state === "object") {
      // Taken while this tab edits and nothing has been changed here since
      // it took over: the user then goes on with the newer text.
      const adopt = editing && mayAdopt;
      if (adopt) {
        keepingPlace(() => applyState(m.state, true));
        mayAdopt = false;
        handed = { kind: "brought" };
        put(currentState());
        showNote();
        shownChanged();
      }
      peers.postMessage({ type: adopt ? "adopted" : "declined", from: TAB, to: m.from, refused });
    } else if (m.type === "adopted" && m.from === offeredTo) {
      // The other tab has the text (it has stored it, or keeps it in its
      // own address): this one follows that tab as usual from now on.
      offeredTo = null;
      keeping = false;
      refused = null;
      handed = { kind: "went", refused: m.refused || null };
      showNote();
    } else if (m.type === "declined" && m.from === offeredTo) {
      offeredTo = null;
    }
  });

  // The controls of the state are read-only while another tab edits; a
  // line says so, with the button that takes over. Render, Download, the
  // preview and the address stay this tab's own.
  const LOCKED = ["style", "page-size", "language", "pageless", "hyphenate", "sample-select"];
  function showEditing() {
    for (const id of TEXT_FIELDS) $(id).readOnly = !editing;
    for (const id of LOCKED) $(id).disabled = !editing;
    applyPageless();
    $("editing-elsewhere").hidden = editing;
    workbench.dataset.editing = editing ? "here" : "elsewhere";
    if (editing) editor().removeAttribute("aria-describedby");
    else editor().setAttribute("aria-describedby", "editing-elsewhere-text");
  }

  // A text field's undo history is the browser's, one for the whole page
  // (Ctrl+Z undoes the last edit of any field, and moves there), and
  // setting a value by script does not clear it: after another tab's text
  // has been put in, the steps of this tab's older typing would bring that
  // back. A fresh element with the same attributes, value, selection and
  // focus has no history; the old one's goes with it.
  function renew(field) {
    const fresh = field.cloneNode(true);
    fresh.value = field.value;
    const focused = document.activeElement === field;
    const [start, end, top] = [field.selectionStart, field.selectionEnd, field.scrollTop];
    field.replaceWith(fresh);
    if (focused) fresh.focus({ preventScroll: true });
    fresh.setSelectionRange(start, end);
    fresh.scrollTop = top;
  }

  // The draft to take over from: the stored one if another tab has saved
  // it since this tab last saw it, else what this tab shows (newer than the
  // stored one when this browser refused to store it; above, for one it
  // could not read).
  function latestDraft() {
    if (keeping) return currentState();
    const text = storedText();
    return (text !== lastSeen && lastSeen !== UNREAD && parseDraft(text)) || currentState();
  }

  $("edit-here").addEventListener("click", () => {
    keepingPlace(() => takeOver(latestDraft())).focus({ preventScroll: true });
    shownChanged();
  });
  addEventListener("storage", (e) => { if (e.key === STATE_KEY || e.key === null) sync(); });
  // A page kept in the browser's back-forward cache hears nothing
  // meanwhile; shown again, it has been opened again.
  addEventListener("pageshow", (e) => {
    leaving = false;
    if (e.persisted) takeOver(latestDraft());
  });
  addEventListener("pagehide", () => {
    clearTimeout(saveTimer);
    saveTimer = null;
    writeDraft();
    writeFragmentNow();
  });

  // The addresses this page wrote itself are marked in the history (the
  // mark stays with the entry across a reload and a return to it): such an
  // address is no shared link, and the draft it may be older than is shown
  // without asking.
  const OWN = { playground: "own" };
  function ownAddress() { return history.state?.playground === OWN.playground; }
  // Written while the draft could not be stored, the address holds text
  // the stored draft lacks: its mark names that draft (by a fingerprint),
  // and a reload shows the address's text as long as the stored draft is
  // still that one (no tab has saved a newer one since).
  function fingerprint(text) {
    if (typeof text !== "string") return "none";
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
    return text.length + ":" + (h >>> 0).toString(36);
  }
  function addressAhead() {
    return location.hash.startsWith("#d=") && ownAddress() && history.state.ahead === fingerprint(storedText());
  }
  // A reload, or a return through the history, comes back to an address
  // the tab had already: the browser may have been asked for it before the
  // mark above reached it.
  function cameBack() {
    const type = performance.getEntriesByType?.("navigation")[0]?.type;
    return type === "reload" || type === "back_forward";
  }
  // The longest address the browser keeps (Chromium's; others take
  // longer ones): a longer one is not written, and cannot be a link.
  const URL_LIMIT = 2 * 1024 * 1024;
  let tooLong = false;        // the draft is too long for an address
  let addressState = null;    // the state (JSON) the address holds
  function putAddress(json, payload, plain) {
    const fragment = "#d=" + payload;
    const length = location.href.length - location.hash.length + fragment.length;
    const long = length > URL_LIMIT;
    // (The plain form is longer: the compressed one decides.)
    if (!plain && long !== tooLong) { tooLong = long; showNote(); }
    if (long) return length;
    history.replaceState(refused ? { ...OWN, ahead: fingerprint(lastSeen) } : OWN, "", fragment);
    addressState = json;
    return length;
  }
  // The address, compressed, after a quiet time; returns its length.
  async function writeFragment() {
    try {
      const state = currentState();
      const json = JSON.stringify(state);
      const payload = await encodeState(state);
      // A newer text may have been written meanwhile (below); and once a
      // reload or another page is on its way, an address written now may
      // cost the history mark of the one written before (above).
      if (JSON.stringify(currentState()) !== json || leaving) return 0;
      return putAddress(json, payload);
    } catch (e) { return 0; /* best effort */ }
  }
  // The address at once, in the plain form (compressing waits for the
  // browser): while the draft cannot be stored it is the text's only copy
  // beyond the tab, and the browser takes the address it reloads, or comes
  // back to, as it stands when the reload or the leaving begins.
  let leaving = false;
  addEventListener("beforeunload", () => { leaving = true; });
  function writeFragmentNow() {
    try {
      const json = JSON.stringify(currentState());
      if (json !== addressState) putAddress(json, toBase64Url(new TextEncoder().encode(json)), true);
    } catch (e) { /* best effort */ }
  }
  async function save() {
    clearTimeout(saveTimer);
    saveTimer = null;
    writeDraft();
    return writeFragment();
  }

  // ---- rendering -----------------------------------------------------
  function showError(text) {
    // The service ends its messages with a line feed (for terminals).
    const t = (text || "").trimEnd() || "The renderer refused this document.";
    errorBox.querySelector("pre").textContent = t.length > 500 ? t.slice(0, 500) + "…" : t;
    errorBox.hidden = false;
    // The message sits below the editor, often out of sight of someone
    // watching the preview: the preview itself says it is behind, and why.
    staleNote.textContent = "Not updated: " + (t.length > 200 ? t.slice(0, 200) + "…" : t);
    staleNote.hidden = false;
    workbench.classList.add("stale");
  }

  // A refused value is named next to its field as well: the message under
  // the status line may be far from the field, or out of sight.
  const FIELD_ERRORS = [
    [/^(invalid margin|margins )/, "margin"],
    [/^(unknown page size|custom page size)/, "page-size-custom"],
    [/^unknown code theme/, "code-theme"],
    [/^could not load theme /, "theme"],
  ];
  const fieldHints = new Map();  // a field's id: its own description, kept beside its error
  function clearFieldErrors() {
    for (const note of document.querySelectorAll(".field-error")) {
      const field = $(note.dataset.field);
      field.removeAttribute("aria-invalid");
      const hint = fieldHints.get(field.id);
      if (hint) field.setAttribute("aria-describedby", hint);
      else field.removeAttribute("aria-describedby");
      note.remove();
    }
  }
  function markField(text) {
    clearFieldErrors();
    const hit = FIELD_ERRORS.find(([pattern]) => pattern.test(text));
    if (!hit) return;
    // A size refused by its name came from the list when the custom box is empty.
    const id = hit[1] === "page-size-custom" && !$(hit[1]).value.trim() ? "page-size" : hit[1];
    const field = $(id);
    if (!fieldHints.has(id)) fieldHints.set(id, field.getAttribute("aria-describedby"));
    const note = document.createElement("small");
    note.id = id + "-error";
    note.className = "field-error";
    note.dataset.field = id;
    note.textContent = text;
    field.insertAdjacentElement("afterend", note);
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", [note.id, fieldHints.get(id)].filter(Boolean).join(" "));
  }

  function downloadName() {
    // The first level-1 heading; a "# " line inside fenced code (a shell
    // comment) is no heading.
    let fence = null;
    for (const line of editor().value.split("\n")) {
      const f = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(line);
      if (fence) {
        if (f && f[1][0] === fence[0] && f[1].length >= fence.length && /^[ \t]*$/.test(f[2])) fence = null;
        continue;
      }
      if (f && !(f[1][0] === "`" && f[2].includes("`"))) {
        fence = f[1];
        continue;
      }
      const m = /^#[ \t]+(.+)$/.exec(line);
      if (m) {
        const name = m[1].replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-+|-+$/g, "").toLowerCase().slice(0, 60);
        return name ? name + ".pdf" : "quenza.pdf";
      }
    }
    return "quenza.pdf";
  }

  // ---- the preview ---------------------------------------------------
  // Each PDF gets a viewer of its own (an embed of the browser's PDF viewer).
  // A new one loads beneath the one in view and takes its place only once
  // it shows its document where the reader was, so that the preview never
  // goes blank; it is fitted to the width, without the thumbnail pane.
  //
  // A viewer starts only while the preview pane is laid out: an embed in a
  // pane that is not shown (the Editor side of a narrow window) has no
  // viewer behind it. The newest PDF then waits, with its links already
  // handed out, until the pane opens.
  //
  // Chromium's viewer tells the page embedding it (once the page has sent it
  // a message) that its document has loaded ("documentLoaded") and, on every
  // scroll or zoom, where the page most in view lies ("viewport": its top
  // and width in pixels, but not its number). The reader's place is followed
  // from those: the viewer is opened at a known page and place, and each
  // report is read as the nearest place that puts some page's top where it
  // says (the pages of one PDF share a size). A new viewer first shows its
  // page's top and then moves down to the place asked for, which may be
  // more than half a page: it is at the page it was opened at until it
  // reports that place.
  //
  // Jumps cannot be followed that way. The end of the document is known by
  // its own place (the last page's foot on the viewer's foot), so End and a
  // drag to the bottom are followed however far they go. Other jumps (Home,
  // the page box, the outline) end with a page's top at the view's top, and
  // the viewer does not say which page: the place is then taken to be page
  // 1, where Home goes and where the viewer opens a document by itself, so
  // that a jump never sends the next PDF further from the reader than the
  // viewer's own start would.
  //
  // A step of the wheel may stop with a page's top at the view's top too,
  // or with a page's foot at its foot. What the reader did is not seen by
  // the page (the viewer is a frame of its own), except whether the viewer
  // has the keyboard focus: keys, the page box, the outline and the scroll
  // bar take it, the wheel does not. While the focus is elsewhere, every
  // move is a move of the wheel, followed to the nearest place; with the
  // focus in the viewer, those two places are read as jumps.
  //
  // The viewer's reports come a while after its moves, later still on a
  // busy machine, and keys scroll smoothly: End and Home arrive as a run of
  // reports, pages apart, that may go on after the focus has left the
  // viewer. So a report is read as the viewer's focus was when the move
  // was made: when the focus leaves, the page asks the viewer a question,
  // and every report before its answer was made with the focus inside.
  // The run of a smooth jump tells nothing until it ends (at the end, or
  // at a page's top); until then the place is unsure, and it is taken
  // from where that run ends, however late its last report comes. Moves
  // made while the outline or the thumbnails are open beside the pages
  // (the view is narrower) are jumps too: the place is then page 1.
  const SHADOW_TOP = 3, SHADOW_BOTTOM = 7;  // the viewer's page frame, in its pixels
  const PX_PER_PT = 96 / 72;
  let latest = null;   // the newest PDF: { url, facts }
  let shown = null;    // the viewer in view: { el, doc, source, page, offset, last }
  let loading = null;  // the one loading beneath it, with the place it opens at
  let channelSeen = false;  // this browser's viewer talks to the page
  // Viewers taken out of the page: a word of theirs still under way is not
  // taken for the first word of a new one.
  const retired = new WeakSet();

  function pdfFacts(bytes) {
    // The page count and the size of the first page (points), read from the
    // PDF's page tree and its first media box.
    const text = new TextDecoder("latin1").decode(bytes);
    const count = /\/Type\s*\/Pages\b[^]*?\/Count\s+(\d+)/.exec(text);
    const box = /\/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]/.exec(text);
    let width = box ? box[3] - box[1] : 595.28, height = box ? box[4] - box[2] : 841.89;
    if (!(width > 0 && height > 0)) { width = 595.28; height = 841.89; }
    return { pages: count ? Math.max(1, Number(count[1])) : 1, width, height };
  }

  // A PDF's address is given up a while after its viewer has gone: a
  // viewer taken out of the page may still be reading from it, and reading
  // from an address given up fails (with an error in the console).
  function release(url) { setTimeout(() => URL.revokeObjectURL(url), 30000); }
  function inUse(doc) { return doc && (doc === latest || doc === shown?.doc || doc === loading?.doc); }

  function paneOpen() { return stack.getClientRects().length > 0 && stack.clientHeight > 0; }

  // Where the reader is: a page, and how far below its top the view begins
  // (in points, so that it carries over to a PDF of another zoom).
  function readerPlace() { return shown ? { page: shown.page, offset: shown.offset } : { page: 1, offset: 0 }; }

  function retire(viewer) {
    if (viewer.source) retired.add(viewer.source);
    viewer.el.remove();
    if (!inUse(viewer.doc)) release(viewer.doc.url);
  }

  function swapIn(viewer) {
    if (loading === viewer) loading = null;
    const old = shown;
    viewer.el.classList.remove("loading");
    // In view, it moves as the reader moves it.
    viewer.arrived = true;
    shown = viewer;
    if (old) retire(old);
    else $("preview").remove();  // the empty placeholder
    viewer.el.id = "preview";
  }

  // The viewer says its document has loaded before it has drawn the page
  // and before it has moved to the place asked for: shown at once, it would
  // show an empty frame or the first page for a moment. It takes the old
  // one's place once it reports the view asked for, and a while later: the
  // viewer draws in a process of its own, which says nothing when it is
  // done, and on a busy machine it draws as slowly as it loaded. So the
  // wait grows with the time the viewer took to get there.
  function swapWhenPainted(viewer) {
    if (viewer.swapping) return;
    viewer.swapping = true;
    const took = performance.now() - viewer.started;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      setTimeout(() => { if (loading === viewer) swapIn(viewer); }, Math.min(2000, Math.max(150, took / 2)));
    }));
  }

  // The newest PDF into the preview, when the pane is open and it is not
  // there yet.
  function present() {
    if (!latest || navigator.pdfViewerEnabled === false || !paneOpen()) return;
    if (shown && shown.doc === latest) return;
    if (loading && loading.doc === latest) return;
    const doc = latest;
    const place = readerPlace();
    const page = Math.min(place.page, doc.facts.pages);
    const offset = page === place.page ? place.offset : 0;
    const el = document.createElement("embed");
    el.type = "application/pdf";
    el.title = "PDF preview";
    // The view's top, in the viewer's pixels below the page's frame.
    const top = Math.round(offset * PX_PER_PT);
    el.src = doc.url + "#page=" + page + "&view=FitH" + (top ? "," + top : "") + "&navpanes=0";
    // The frames already in the page are the other viewers' (below).
    const older = new Set(Array.from(window.frames));
    const viewer = { el, doc, source: null, older, page, offset, wanted: top, last: null, loaded: false, swapping: false,
                     arrived: false, started: performance.now(), asked: 0, answered: 0, keyedUntil: 0, unsure: false, width: 0 };
    // The focus leaves the viewer: the question whose answer ends the
    // reports made with it inside (above).
    el.addEventListener("blur", () => {
      if (ask(viewer)) viewer.keyedUntil = viewer.asked;
    });
    if (loading) retire(loading);
    stack.prepend(el);
    if (!shown) {
      swapIn(viewer);
    } else {
      el.classList.add("loading");
      loading = viewer;
      // A browser whose viewer says nothing: the new one is shown once it
      // has loaded, a moment later; one that talks but fails to say it
      // loaded is shown after a while all the same.
      el.addEventListener("load", () => {
        setTimeout(() => { if (loading === viewer) swapIn(viewer); }, channelSeen ? 10000 : 800);
      });
    }
    greet(viewer);
  }

  // The viewer answers once it has heard from the page. Its element takes
  // messages once the viewer is set up behind it, which a busy browser may
  // not have done at once.
  function greet(viewer, tries = 0) {
    if (viewer !== shown && viewer !== loading) return;
    if (!ask(viewer) && tries < 100) requestAnimationFrame(() => greet(viewer, tries + 1));
  }
  // A question to the viewer (what text is selected), answered in the
  // order asked, after the reports made before it.
  function ask(viewer) {
    if (typeof viewer.el.postMessage !== "function") return false;
    viewer.el.postMessage({ type: "getSelectedText" });
    viewer.asked++;
    return true;
  }

  // The pane opens (the PDF side of a narrow window, a window made wider):
  // the newest PDF goes in.
  new ResizeObserver(() => present()).observe(stack);

  function showPdf(blob, bytes) {
    const previous = latest;
    latest = { url: URL.createObjectURL(blob), facts: pdfFacts(bytes) };
    // A PDF that never reached the preview (its pane was closed) goes.
    if (previous && !inUse(previous)) release(previous.url);
    setLinks(latest.url);
    present();
  }

  function setLinks(url) {
    for (const id of ["download-link", "fallback-download", "open-tab", "fallback-open"]) {
      $(id).href = url;
      $(id).removeAttribute("aria-disabled");
    }
    const name = downloadName();
    for (const id of ["download-link", "fallback-download"]) $(id).download = name;
  }

  addEventListener("message", (e) => {
    const d = e.data;
    if (!d || typeof d !== "object" || typeof d.type !== "string" || !e.source || retired.has(e.source)) return;
    // Which viewer speaks: each is known by its window once it has spoken;
    // the first word of a new one comes from a window not yet known. That
    // is the one loading beneath, unless it lives in a frame of the page
    // that was there before that one was made: the one in view, which had
    // not spoken yet (a PDF rendered a moment after the page opened).
    let viewer = [shown, loading].find((v) => v && v.source === e.source);
    if (!viewer) {
      const older = loading && loading.older.has(frameOf(e.source));
      viewer = loading && !loading.source && !older ? loading : shown && !shown.source ? shown : null;
      if (!viewer) return;
      viewer.source = e.source;
    }
    channelSeen = true;
    if (d.type === "documentLoaded") viewer.loaded = true;
    else if (d.type === "viewport") follow(viewer, d);
    else if (d.type === "getSelectedTextReply") viewer.answered++;
    if (viewer === loading && viewer.loaded && viewer.last && settledAtPlace(viewer)) swapWhenPainted(viewer);
  });

  // The page's frame that a viewer's window lives in (the viewer's own
  // page is a frame inside the embedded one).
  function frameOf(source) {
    try { return source.parent; } catch (e) { return null; }
  }

  // A loading viewer has gone where it was asked to: its report puts the
  // page it opened at near the top the page asked for.
  function settledAtPlace(viewer) {
    const v = viewer.last;
    const zoom = v.pageWidth / (viewer.doc.facts.width * PX_PER_PT);
    // Above the first page's top the viewer stops at the top.
    const expected = (SHADOW_TOP - (viewer.page === 1 ? Math.max(0, viewer.wanted) : viewer.wanted)) * zoom;
    return Math.abs(v.pageY - expected) < 2 || atEnd(viewer, v);
  }

  // The view is at the end of the document: the last page's foot sits on
  // the viewer's foot (a page is taller than the view when it is fitted to
  // the width; a shorter document cannot scroll at all).
  function atEnd(viewer, v) {
    const zoom = v.pageWidth / (viewer.doc.facts.width * PX_PER_PT);
    const height = viewer.doc.facts.height * PX_PER_PT * zoom;
    return Math.abs(v.pageY + height + SHADOW_BOTTOM * zoom - v.viewportHeight) < 1.5;
  }

  function follow(viewer, v) {
    if (!Number.isFinite(v.pageY) || !(v.pageWidth > 0) || !(v.viewportHeight > 0)) return;
    const facts = viewer.doc.facts;
    const zoom = v.pageWidth / (facts.width * PX_PER_PT);
    const pitch = (facts.height * PX_PER_PT + SHADOW_TOP + SHADOW_BOTTOM) * zoom;  // a page and its frame
    const last = viewer.last;
    viewer.last = { pageY: v.pageY, pageWidth: v.pageWidth, viewportHeight: v.viewportHeight };
    if (!viewer.arrived) {
      viewer.arrived = settledAtPlace(viewer);
      return;
    }
    // Made with the focus in the viewer (above): keys and the like may have moved it.
    const keyed = document.activeElement === viewer.el || viewer.answered < viewer.keyedUntil;
    const jumps = keyed || viewer.unsure;
    viewer.width = Math.max(viewer.width, v.viewportWidth);
    const beside = v.viewportWidth < viewer.width - 40;  // the outline or the thumbnails are open
    let page = viewer.page;
    if (jumps && atEnd(viewer, v)) {
      page = facts.pages;
      viewer.unsure = false;
    } else if (last && Math.abs(last.pageWidth - v.pageWidth) <= 0.5) {
      const moved = Math.abs(v.pageY - last.pageY) > 0.5;
      if (jumps && moved && Math.abs(v.pageY - SHADOW_TOP * zoom) < 0.25) {
        page = 1;  // a jump to a page's top (above)
        viewer.unsure = false;
      } else if (keyed && moved && beside) {
        page = 1;  // a jump from the outline or the thumbnails
        viewer.unsure = false;
      } else {
        // The nearest place: where the view's top was, moved by the least.
        page = Math.min(facts.pages, Math.max(1, page + Math.round((v.pageY - last.pageY) / pitch)));
        // A move with the keys may be a step of a smooth jump (above).
        if (keyed && moved) viewer.unsure = true;
      }
    }
    viewer.page = page;
    // The view's top below the page's top, in points (above it: negative).
    viewer.offset = (SHADOW_TOP * zoom - v.pageY) / zoom / PX_PER_PT;
  }

  async function render() {
    // An auto-render still waiting would only send the same state again
    // (Render pressed during the quiet time after an edit).
    clearTimeout(renderTimer);
    renderTimer = null;
    if (rendering) { wantAnother = true; return; }
    // Turned away a moment ago: asking before the wait is over would only
    // be turned away again (and count against the allowance). The render
    // goes out when the wait ends.
    if (Date.now() < notBefore) { wantAnother = true; return; }
    rendering = true;
    wantAnother = false;
    lastRenderStart = Date.now();
    started.push(lastRenderStart);
    // The button keeps its size while it is busy (a spinner inside it would
    // widen it and shift the toolbar); the status line and the preview's
    // outline say that a render runs.
    renderAvailable(false);
    workbench.classList.add("rendering");
    statusLine.textContent = "Rendering…";
    errorBox.hidden = true;
    const s = currentState();
    const body = new URLSearchParams();
    body.set("markdown", s.markdown);
    for (const id of KNOBS) { const key = id.replace(/-/g, "_"); body.set(key, s[key]); }
    // An empty margin box means the default it shows as its placeholder.
    if (s.margin.trim() === "") body.set("margin", "20");
    for (const id of CHECKS) body.set(id, s[id] ? "true" : "false");
    body.set("custom_css", s.custom_css);
    try {
      const reply = await fetch("/render", { method: "POST", body });
      const wait = Math.min(Number(reply.headers.get("Retry-After")), 120);
      if (reply.status === 429 && wait > 0) {
        // Turned away for a while (too many renders, a full queue): one
        // message that counts the wait down, and no render until it is over.
        const text = await reply.text();
        waitFor(wait, /^too many renders/.test(text) ? "Too many renders from this address" : "The renderer is busy");
      } else if (!reply.ok) {
        const text = await reply.text();
        showError(text);
        markField(text.trim());
        statusLine.textContent = reply.status === 429 || reply.status === 503
          ? "The renderer is busy or slow right now — nothing is wrong with your document."
          : "Something in the document or knobs made the renderer unhappy.";
      } else {
        const bytes = new Uint8Array(await reply.arrayBuffer());
        const blob = new Blob([bytes], { type: "application/pdf" });
        showPdf(blob, bytes);
        clearFieldErrors();
        staleNote.hidden = true;
        workbench.classList.remove("stale");
        const kb = Math.max(1, Math.round(blob.size / 1024));
        const seconds = parseFloat(reply.headers.get("X-Render-Time"));
        statusLine.textContent = "Ready — " + kb + " KB of PDF" +
          (Number.isFinite(seconds) ? ", rendered in " + seconds.toFixed(2) + " s" : "") + ".";
      }
    } catch (e) {
      showError("Could not reach the renderer: " + (e && e.message ? e.message : e));
      statusLine.textContent = "The renderer is unreachable.";
    } finally {
      renderAvailable(Date.now() >= notBefore);
      workbench.classList.remove("rendering");
      rendering = false;
      if (wantAnother && Date.now() >= notBefore) render();
    }
  }

  // The wait after a refusal: Render is off and the status line counts the
  // seconds down; then the render asked for meanwhile (or, with auto-render,
  // the one the preview is behind by) goes out.
  function waitFor(seconds, reason) {
    notBefore = Date.now() + seconds * 1000;
    renderAvailable(false);
    errorBox.hidden = true;
    workbench.classList.add("stale");
    staleNote.hidden = false;
    clearInterval(countdown);
    const tick = () => {
      const left = Math.ceil((notBefore - Date.now()) / 1000);
      if (left <= 0) {
        clearInterval(countdown);
        countdown = null;
        notBefore = 0;
        renderAvailable(!rendering);
        statusLine.textContent = "Render is available again.";
        staleNote.textContent = "Not updated yet.";
        // Unless an auto-render timed for the end of the wait has gone out.
        if (!rendering && !renderTimer && (wantAnother || $("auto-render").checked)) render();
        return;
      }
      const text = reason + " \u2014 Render is available again in " + left + " s.";
      statusLine.textContent = text;
      staleNote.textContent = "Not updated: " + text;
    };
    tick();
    countdown = setInterval(tick, 250);
  }

  // Auto-render keeps within the service's allowance by itself: past half
  // of it in the last minute it renders half as often, and it leaves a few
  // renders of the minute to the Render button.
  function autoRenderDelay(now) {
    while (started.length && now - started[0] >= 60000) started.shift();
    let delay = Math.max(700, 2000 - (now - lastRenderStart), notBefore - now);
    const budget = Math.max(1, PER_MINUTE - Math.max(1, Math.floor(PER_MINUTE / 6)));
    if (started.length >= budget) {
      delay = Math.max(delay, started[started.length - budget] + 60000 - now + 100);
    } else if (started.length >= PER_MINUTE / 2) {
      delay = Math.max(delay, lastRenderStart + 120000 / PER_MINUTE - now);
    }
    if (delay > 2500 && !rendering && now >= notBefore) {
      statusLine.textContent = "Auto-render slows down to stay within " + PER_MINUTE +
        " renders a minute; Render renders at once.";
    }
    return delay;
  }

  // An edit: the draft is saved at once, the address after a quiet time.
  function changed() {
    leaving = false;  // (still here: the page was not left after all)
    if (!editing) return;
    mayAdopt = false;
    if (handed) { handed = null; showNote(); }
    writeDraft();
    if (refused) writeFragmentNow();
    shownChanged();
  }
  // The state shown has changed (an edit, or another tab's draft
  // followed). A tab out of sight renders only once it is shown again: a
  // read-only tab in the background would spend the renders of the
  // address's allowance on a preview nobody sees.
  let behind = false;
  function shownChanged() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(save, 400);
    if (!$("auto-render").checked) return;
    clearTimeout(renderTimer);
    renderTimer = null;
    behind = document.visibilityState === "hidden";
    if (!behind) renderTimer = setTimeout(render, autoRenderDelay(Date.now()));
  }
  document.addEventListener("visibilitychange", () => {
    // Left for another tab or window, or closed: the address holds the
    // text shown (the draft may not be stored).
    if (document.visibilityState === "hidden") { writeFragmentNow(); return; }
    if (document.visibilityState !== "visible") return;
    sync();
    if (behind && $("auto-render").checked && !renderTimer) {
      behind = false;
      renderTimer = setTimeout(render, autoRenderDelay(Date.now()));
    }
  });

  // ---- wiring ----------------------------------------------------------
  // A size picked from the list is the page wanted: a custom size left in
  // its box would go on overriding it (the pick changed nothing).
  $("page-size").addEventListener("input", () => { $("page-size-custom").value = ""; });
  const EDITS = new Set(["markdown", "page-size-custom", "custom-css", ...KNOBS]);
  document.addEventListener("input", (e) => { if (EDITS.has(e.target.id)) changed(); });
  for (const id of ["style", "page-size", "language"]) $(id).addEventListener("change", changed);
  for (const id of CHECKS) $(id).addEventListener("change", () => { applyPageless(); changed(); });
  renderBtn.addEventListener("click", render);
  // Links that look and act as buttons answer Space as buttons do (Enter
  // follows a link by itself).
  for (const link of document.querySelectorAll('a[role="button"]')) {
    link.addEventListener("keydown", (e) => { if (e.key === " ") e.preventDefault(); });
    link.addEventListener("keyup", (e) => { if (e.key === " ") { e.preventDefault(); link.click(); } });
  }
  document.addEventListener("keydown", (e) => {
    if (e.target.id === "markdown" && e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); render(); }
  });

  const sampleSelect = $("sample-select");
  SAMPLES.forEach((s, i) => sampleSelect.add(new Option(s.title, String(i))));
  // A document of the user's own is not replaced without asking: it is
  // saved only here, and a sample would overwrite it for good.
  function ownDocument() {
    const text = editor().value;
    return text.trim() !== "" && !SAMPLES.some((s) => s.markdown === text);
  }
  // The sample the list shows (none on its "Samples…" line).
  function shownSample() {
    return sampleSelect.value === "" ? undefined : SAMPLES[Number(sampleSelect.value)];
  }
  // A shared link names a document of someone else's: it does not replace
  // the visitor's own (saved only in this browser) without asking.
  function mayReplaceWith(shared, own) {
    if (!own || typeof own.markdown !== "string" || own.markdown.trim() === "") return true;
    if (own.markdown === shared.markdown || SAMPLES.some((s) => s.markdown === own.markdown)) return true;
    return confirm("Replace your document with the one in this link? Your text will be lost.");
  }
  function sampleState(s) {
    return { markdown: s.markdown, style: s.style, pageless: s.pageless, theme: "", code_theme: "",
      header: "", footer: "", custom_css: "", page_size: "a4", margin: "20", language: "en", hyphenate: false };
  }

  function loadSample() {
    const s = shownSample();
    sampleSelect.selectedIndex = 0;
    if (!s || !editing) return;
    if (ownDocument() && !confirm("Replace your document with the sample \u201c" + s.title + "\u201d? Your text will be lost.")) return;
    applyState(sampleState(s), true);
    save();
    render();
  }
  // The list works as a menu: choosing a sample loads it. Arrow keys (and
  // typed letters) on the closed list change its value at once, though, so
  // a keyboard user stepping through it would load the first sample passed
  // over and never reach the others: a sample picked by those keys waits
  // for Enter, and leaving the list forgets it. Keys that open the list
  // (space, Alt+Down) and the mouse choose from the open list as usual.
  const STEP_KEYS = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"];
  let pickedByKeys = false;
  sampleSelect.addEventListener("mousedown", () => { pickedByKeys = false; });
  sampleSelect.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      if (shownSample()) { e.preventDefault(); pickedByKeys = false; loadSample(); }
      return;
    }
    pickedByKeys = !e.altKey && !e.ctrlKey && !e.metaKey && (STEP_KEYS.includes(e.key) || (e.key.length === 1 && e.key !== " "));
  });
  let hint = null;  // the status line's "Press Enter" text and the line it replaced
  sampleSelect.addEventListener("change", () => {
    const s = shownSample();
    if (pickedByKeys && s) {
      const text = "Press Enter to load the sample \u201c" + s.title + "\u201d.";
      hint = { text, before: hint ? hint.before : statusLine.textContent };
      statusLine.textContent = text;
      return;
    }
    loadSample();
  });
  sampleSelect.addEventListener("blur", () => {
    pickedByKeys = false;
    sampleSelect.selectedIndex = 0;
    if (hint && statusLine.textContent === hint.text) statusLine.textContent = hint.before;
    hint = null;
  });

  $("share-btn").addEventListener("click", async () => {
    leaving = false;  // (still here)
    const length = await save();
    if (tooLong) {
      statusLine.textContent = "No link made: this document is too long for one (" + Math.round(length / 1024) +
        " KB of URL; a browser opens at most " + URL_LIMIT / 1024 + " KB). Copy the text itself to keep it.";
      return;
    }
    const url = location.href;
    let text;
    try {
      await navigator.clipboard.writeText(url);
      text = "Shareable link copied to the clipboard";
    } catch (e) {
      text = "The shareable link is in the address bar";
    }
    if (url.length > 8192) text += ", " + Math.round(url.length / 1024) + " KB of URL";
    statusLine.textContent = text + ".";
  });

  // Editor / PDF switch of narrow screens.
  for (const [id, pane] of [["pane-editor", "editor"], ["pane-preview", "preview"]]) {
    $(id).addEventListener("click", () => {
      workbench.dataset.pane = pane;
      $("pane-editor").setAttribute("aria-pressed", String(pane === "editor"));
      $("pane-preview").setAttribute("aria-pressed", String(pane === "preview"));
    });
  }

  // Tabs.
  const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
  function selectTab(tab) {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute("aria-selected", String(on));
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute("aria-controls")).hidden = !on;
    }
  }
  tabs.forEach((tab, i) => {
    tab.addEventListener("click", () => selectTab(tab));
    tab.addEventListener("keydown", (e) => {
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = tabs[(to + tabs.length) % tabs.length];
      selectTab(next);
      next.focus();
    });
  });

  // Light and dark.
  const toggle = $("theme-toggle");
  function isDark() {
    const t = document.documentElement.getAttribute("data-theme");
    return t ? t === "dark" : window.matchMedia("(prefers-color-scheme: dark)").matches;
  }
  function showToggle() { toggle.textContent = isDark() ? "☀️" : "🌙"; }
  toggle.addEventListener("click", () => {
    const next = isDark() ? "light" : "dark";
    document.documentElement.setAttribute("data-theme", next);
    try { localStorage.setItem(THEME_KEY, next); } catch (e) { /* best effort */ }
    showToggle();
  });
  showToggle();

  // Install commands.
  for (const btn of document.querySelectorAll(".copy-btn")) {
    // Each has a name of its own ("Copy the serve command"), which says
    // what became of the copy while the button does.
    const name = btn.getAttribute("aria-label");
    const show = (text) => {
      btn.textContent = text;
      btn.setAttribute("aria-label", text === "Copy" ? name : text + " " + name.replace(/^Copy /, "(") + ")");
    };
    btn.addEventListener("click", async () => {
      try { await navigator.clipboard.writeText(btn.dataset.copy); show("Copied!"); } catch (e) { show("Select it"); }
      setTimeout(() => show("Copy"), 1500);
    });
  }

  // Browsers that cannot show a PDF inline get links instead.
  if (navigator.pdfViewerEnabled === false) {
    $("preview").hidden = true;
    $("open-tab").hidden = true;
    $("preview-fallback").hidden = false;
  }

  // Start: a shared link (unless the address is one this page wrote, before
  // a reload), else the address this page wrote when the browser refused
  // to store the draft, else the saved draft, else the first sample. This
  // tab is opened last: it edits the draft from now on.
  async function start() {
    // Left by an earlier release, which merged what two tabs saved at once.
    try { localStorage.removeItem("quenza-web-state-base"); } catch (e) { /* none */ }
    let shown = null;
    const linked = location.hash.startsWith("#d=") && !ownAddress() && !cameBack();
    if (linked) {
      // Answered once: a reload, even before the address is written anew,
      // does not ask again.
      history.replaceState(OWN, "");
      const shared = await readLink();
      if (shared && mayReplaceWith(shared, parseDraft(storedText()))) shown = shared;
    } else if (addressAhead()) {
      shown = await readLink();
    }
    takeOver(shown || parseDraft(storedText()) || (SAMPLES.length ? sampleState(SAMPLES[0]) : currentState()), !shown);
    // The address names the document shown, not a link declined.
    if (linked) save();
    render();
  }
  async function readLink() {
    try {
      const s = await decodeState(location.hash.slice(3));
      return s && typeof s === "object" && !Array.isArray(s) ? s : null;
    } catch (e) {
      return null;
    }
  }
  // A shared link pasted into the address bar of an open playground changes
  // only the fragment: no new page loads, so it is applied here (the page's
  // own saves replace the address without this event). Going back to an
  // address this page wrote itself (after following "#features", say) would
  // bring back an older text: that one is left alone. Accepted in a tab
  // that shows another's draft, the link's document is the draft this tab
  // edits from now on.
  addEventListener("hashchange", async () => {
    if (!location.hash.startsWith("#d=") || ownAddress()) return;
    history.replaceState(OWN, "");
    const shared = await readLink();
    if (!shared) return;
    if (mayReplaceWith(shared, currentState())) {
      takeOver(shared, false);
      render();
    }
    save();
  });
  start();
})();
