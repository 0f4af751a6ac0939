// Runs before the interface bundle: applies the stored or preferred theme so
// the first painted frame already has the right background.
(function () {
  var theme = null;
  try {
    theme = window.localStorage.getItem("veltrix.theme");
  } catch (e) {
    theme = null;
  }
  if (theme !== "light" && theme !== "dark") {
    var dark = false;
    try {
      dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (e) {
      dark = false;
    }
    theme = dark ? "dark" : "light";
  }
  document.documentElement.setAttribute("data-theme", theme);
  var meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute("content", theme === "dark" ? "#111b20" : "#f4f6f5");
})();
