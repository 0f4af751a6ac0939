// The user manual inside the application: a modal overlay opened by the
// "veltrix:open-manual" window event, with a search over the sections, a
// table of contents, printing and the language switch. While it is open the
// application behind it is inert and hidden from assistive technology.
import { useEffect, useState } from "react";
import { Modal } from "../components/Modal";
import { LanguageSwitch, useLanguage, useT } from "../i18n/language";
import type { Language } from "../i18n/i18n";
import { OPEN_MANUAL_EVENT } from "../shell/chrome";
import { MANUAL_CONTENT, FIGURE_HEIGHT, FIGURE_SIZES, FIGURE_WIDTH, figureFile, figureSourceSet, type ManualSection } from "./content";
import { matchingSections } from "./search";
import "./manual.css";

const FIGURE_FOLDER = "/manual/assets/";
const TITLE_ID = "manual-overlay-title";

/** Marks the page as showing the manual and hides the application shell from
 * assistive technology, giving every shell its earlier value back afterwards
 * (making it inert is the modal's part). */
function useHiddenApplication(): void {
  useEffect(() => {
    document.body.setAttribute("data-manual-open", "true");
    const shells = Array.from(document.querySelectorAll<HTMLElement>(".app-shell"));
    const hidden = shells.map((shell) => shell.getAttribute("aria-hidden"));
    shells.forEach((shell) => shell.setAttribute("aria-hidden", "true"));
    return () => {
      document.body.removeAttribute("data-manual-open");
      shells.forEach((shell, index) => {
        const earlier = hidden[index];
        if (earlier === null || earlier === undefined) shell.removeAttribute("aria-hidden");
        else shell.setAttribute("aria-hidden", earlier);
      });
    };
  }, []);
}

function ManualSectionView({ section, language }: { section: ManualSection; language: Language }) {
  const figure = section.figure;
  return (
    <section id={`manual-${section.id}`} className="manual-section">
      <h2>{section.title}</h2>
      {section.paragraphs?.map((text, index) => <p key={`p${index}`}>{text}</p>)}
      {section.steps && (
        <ol>
          {section.steps.map((text, index) => (
            <li key={index}>{text}</li>
          ))}
        </ol>
      )}
      {section.bullets && (
        <ul>
          {section.bullets.map((text, index) => (
            <li key={index}>{text}</li>
          ))}
        </ul>
      )}
      {section.warning && <p className="manual-warning">{section.warning}</p>}
      {figure && (
        <figure className="manual-figure">
          <picture>
            <source type="image/webp" srcSet={figureSourceSet(FIGURE_FOLDER, language, figure.topic)} sizes={FIGURE_SIZES} />
            <img
              src={`${FIGURE_FOLDER}${figureFile(language, figure.topic)}`}
              width={FIGURE_WIDTH}
              height={FIGURE_HEIGHT}
              alt={figure.alt}
              loading="lazy"
              decoding="async"
            />
          </picture>
          <figcaption>{figure.caption}</figcaption>
        </figure>
      )}
    </section>
  );
}

function ManualDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const language = useLanguage();
  const [query, setQuery] = useState("");
  useHiddenApplication();
  const content = MANUAL_CONTENT[language];
  const shown = matchingSections(content.sections, query, language);

  return (
    <Modal labelledBy={TITLE_ID} onClose={onClose} closeLabel={t("Close manual")} className="manual-reader manual-overlay">
      <div lang={language} className="manual-frame">
        <header className="manual-header">
          <div>
            <p className="manual-brand">{content.subtitle}</p>
            <h1 id={TITLE_ID}>{content.title}</h1>
          </div>
          <div className="manual-actions">
            <LanguageSwitch />
            <button type="button" onClick={() => window.print()}>
              {t("Print manual")}
            </button>
            <button type="button" aria-label={t("Close manual")} onClick={onClose}>
              {t("Close")}
            </button>
          </div>
        </header>
        <div className="manual-layout">
          <nav className="manual-contents" aria-label={t("Contents")}>
            <input
              type="search"
              className="manual-search"
              aria-label={t("Search manual")}
              placeholder={t("Search manual")}
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
            <p className="manual-contents-label">{t("Contents")}</p>
            <ul>
              {shown.map((section) => (
                <li key={section.id}>
                  <a
                    href={`#manual-${section.id}`}
                    onClick={(event) => {
                      event.preventDefault();
                      document.getElementById(`manual-${section.id}`)?.scrollIntoView({ block: "start", behavior: "instant" });
                    }}
                  >
                    {section.title}
                  </a>
                </li>
              ))}
            </ul>
          </nav>
          <article className="manual-content">
            <p className="manual-intro">{content.intro}</p>
            <p className="manual-updated">
              <small>{content.updated}</small>
            </p>
            {shown.length === 0 ? (
              <p role="status">{t("No matching sections")}</p>
            ) : (
              shown.map((section) => (
                <ManualSectionView key={section.id} section={section} language={language} />
              ))
            )}
          </article>
        </div>
      </div>
    </Modal>
  );
}

/** Mounted once beside the workspaces; draws nothing while the manual is closed. */
export function ManualOverlay() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(OPEN_MANUAL_EVENT, show);
    return () => window.removeEventListener(OPEN_MANUAL_EVENT, show);
  }, []);
  // The search lives in the dialog, so closing (which unmounts it) clears it.
  return open ? <ManualDialog onClose={() => setOpen(false)} /> : null;
}
