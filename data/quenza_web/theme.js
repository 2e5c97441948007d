// Applies the stored light or dark choice before the style sheet loads, so
// the page does not flash in the other scheme.
(function () {
  try {
    var t = localStorage.getItem("quenza-theme");
    if (t === "light" || t === "dark") document.documentElement.setAttribute("data-theme", t);
  } catch (e) { /* storage may be refused */ }
})();
