// Start-up of the front end inside the desktop window.
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { currentLanguage, translate } from "./i18n/i18n";
import "./styles.css";

function showStartupFailure(root: HTMLElement): void {
  const main = document.createElement("main");
  main.className = "app-recovery";
  const heading = document.createElement("h1");
  heading.textContent = translate("Veltrix") + " " + translate("Nesting & Packing");
  const text = document.createElement("p");
  text.textContent = translate("The online workspace could not be opened. Reload the page to try again.");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "primary";
  button.textContent = translate("Reload interface");
  button.addEventListener("click", () => window.location.reload());
  main.append(heading, text, button);
  root.replaceChildren(main);
}

document.documentElement.setAttribute("data-delivery", "desktop");
document.documentElement.lang = currentLanguage();
const root = document.getElementById("root");
if (!root) throw new Error("Application root element is missing");
try {
  createRoot(root).render(<App />);
} catch {
  showStartupFailure(root);
}
