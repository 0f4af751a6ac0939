// React side of the interface language: components subscribe to it and
// redraw when it changes; the provider keeps the document's lang attribute.
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { currentLanguage, setLanguage, subscribeLanguage, translate, type Language } from "./i18n";

export function useLanguage(): Language {
  return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}

export function LanguageProvider({ children }: { children: ReactNode }) {
  const language = useLanguage();
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);
  return <>{children}</>;
}

export function LanguageSwitch() {
  const language = useLanguage();
  return (
    <div className="segmented language-switch" role="group" aria-label={translate("Language")}>
      <button type="button" aria-pressed={language === "en"} title="English" aria-label="English" onClick={() => setLanguage("en")}>
        EN
      </button>
      <button type="button" aria-pressed={language === "sk"} title="Slovenčina" aria-label="Slovenčina" onClick={() => setLanguage("sk")}>
        SK
      </button>
    </div>
  );
}

/** Subscribes the calling component to the language and returns the translators. */
export function useT(): typeof translate {
  useLanguage();
  return translate;
}
