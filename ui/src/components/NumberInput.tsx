// A number input that shows what the user types while the field is being
// edited. A browser hands on an empty value for text that is not (yet) a
// number ("-", "1e"); writing a fallback back into the field at that moment
// would put a digit in front of the rest of the typing ("-5" becoming "15").
// So the typed text is kept while the field is edited; finite values are
// handed on as they are typed, and the field's rule for empty or
// non-numeric text applies when the entry is committed: on leaving the
// field, on Enter, when the field goes away, or when a save or a start asks
// for it through `commitNumberEntries`. The field then shows the committed
// value: as it was typed when the entry stands for it ("1e20" stays "1e20"),
// and empty when the value is no number (a field whose rule leaves an empty
// entry empty). `DecimalInput` does the same for a decimal field, which
// reads "," or "." and shows its value in the interface language.
//
// An emptied field and text the browser cannot read as a number ("530,5"
// typed with a decimal comma, a lone "-") both reach the page as an empty
// value; the input's `validity.badInput` tells them apart. Such text is not
// the emptied field, so it does not take the field's rule for an empty
// entry: it is handed on as NaN, which the field's check refuses by name,
// and the browser keeps showing it as typed. A field whose rule turns any
// entry that is no number into a value asks for that rule instead.
import { useCallback, useEffect, useRef, useState, type ChangeEvent, type FocusEvent, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { currentLocale } from "../i18n/i18n";
import { useLanguage } from "../i18n/language";
import { formatDecimal, readDecimal } from "../model/format";

const editing = new Set<() => void>();

/** Commits every number entry that is still being edited, so that what is
 * read next (a save, a start) is what the fields show. */
export function commitNumberEntries(): void {
  for (const commit of Array.from(editing)) commit();
}

/** The typed number when the text is one, else null. */
export function typedNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const number = Number(text);
  return Number.isFinite(number) ? number : null;
}

/**
 * The typed-entry state both inputs share: the text while the field is
 * edited, the last committed entry when the field keeps showing it, and the
 * input's handlers. `live` gives the number handed on while typing (null to
 * wait for the commit), `commit` the number a committed entry stands for,
 * and `keeps` whether the committed entry stays shown as typed.
 */
function useTypedEntry(rule: {
  live: (text: string) => number | null;
  commit: (text: string) => number;
  keeps: (entry: string, committed: number) => boolean;
  /** Whether text the browser cannot read as a number is handed on as NaN
   * (else it is taken as the empty text it reports). */
  refusesBadInput: boolean;
  onChange: (value: number) => void;
  onBlur?: (event: FocusEvent<HTMLInputElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const [kept, setKept] = useState<string | null>(null);
  const typed = useRef<string | null>(null);
  // The entry is text the browser cannot read (its value then reads empty).
  const unreadable = useRef(false);
  const handed = useRef<number | null>(null);
  const latest = useRef(rule);
  latest.current = rule;

  const finish = useCallback(() => {
    const entry = typed.current;
    editing.delete(finish);
    if (entry === null) return;
    typed.current = null;
    setText(null);
    const committed = unreadable.current ? Number.NaN : latest.current.commit(entry);
    unreadable.current = false;
    setKept(latest.current.keeps(entry, committed) ? entry : null);
    if (handed.current === null || !Object.is(committed, handed.current)) latest.current.onChange(committed);
    handed.current = null;
  }, []);

  // A field that goes away while edited (its dialog closed) commits what it holds.
  useEffect(() => finish, [finish]);

  // Takes the input's entry as it stands.
  const read = (input: HTMLInputElement) => {
    typed.current = input.value;
    unreadable.current = latest.current.refusesBadInput && input.validity?.badInput === true;
  };

  const handlers = {
    onChange: (event: ChangeEvent<HTMLInputElement>) => {
      read(event.target);
      const entry = event.target.value;
      editing.add(finish);
      setText(entry);
      const number = unreadable.current ? null : latest.current.live(entry);
      if (number !== null && (handed.current === null || !Object.is(number, handed.current))) {
        handed.current = number;
        latest.current.onChange(number);
      }
    },
    onBlur: (event: FocusEvent<HTMLInputElement>) => {
      // Unreadable text that is then deleted leaves the value empty as it
      // was, so no change is reported: the entry is read again here.
      if (typed.current !== null) read(event.currentTarget);
      finish();
      latest.current.onBlur?.(event);
    },
    onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => {
      if (event.key === "Enter") {
        if (typed.current !== null) read(event.currentTarget);
        finish();
      }
      latest.current.onKeyDown?.(event);
    },
  };
  return { text, kept, handlers };
}

export interface NumberInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type"> {
  /** The committed value the field shows while it is not being edited. */
  value: number;
  /** The value a committed entry stands for (the field's rule for empty or non-numeric text). */
  commit: (text: string) => number;
  /** The value handed on while typing, or null to wait for the commit; by default the typed number. */
  live?: (text: string) => number | null;
  /**
   * What becomes of text the browser cannot read as a number ("530,5"):
   * "refuse" (the default) hands it on as NaN for the field's check to
   * refuse; "commit" takes it as an emptied field, for a field whose rule
   * turns any entry that is no number into a value.
   */
  unreadable?: "refuse" | "commit";
  onChange: (value: number) => void;
}

// A committed entry stays shown as typed while the value is the number it stands for.
const keepsTypedNumber = (entry: string, committed: number) => Object.is(typedNumber(entry), committed);

export function NumberInput({ value, commit, live = typedNumber, unreadable = "refuse", onChange, onBlur, onKeyDown, ...rest }: NumberInputProps) {
  const { text, kept, handlers } = useTypedEntry({ live, commit, keeps: keepsTypedNumber, refusesBadInput: unreadable === "refuse", onChange, onBlur, onKeyDown });
  return (
    <input
      {...rest}
      {...handlers}
      type="number"
      value={text ?? (kept !== null && Object.is(typedNumber(kept), value) ? kept : Number.isFinite(value) ? String(value) : "")}
    />
  );
}

export interface DecimalInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type" | "min" | "max" | "step"> {
  /** The value shown (NaN when the field holds text that is not a number). */
  value: number;
  /** The most decimals the field's stored unit holds (3 for kilograms kept in grams). */
  digits: number;
  /** Called with the number typed, or with NaN when a committed entry is not a number. */
  onChange: (value: number) => void;
}

const liveDecimal = (text: string) => {
  const number = readDecimal(text);
  return Number.isNaN(number) ? null : number;
};
// A committed entry that is no number stays shown as typed.
const keepsNoNumber = (_entry: string, committed: number) => Number.isNaN(committed);

/**
 * A decimal field: a text input that reads "," or "." as the decimal
 * separator in every language and shows its value with the interface
 * language's separator. Like `NumberInput` it keeps the typed text while the
 * field is edited, hands on numbers as typed and commits on leaving, on Enter
 * or through `commitNumberEntries`. A committed entry that is not a number
 * is handed on as NaN and stays shown as typed, so the field's check can name
 * it; it never turns into 0.
 */
export function DecimalInput({ value, digits, onChange, onBlur, onKeyDown, ...rest }: DecimalInputProps) {
  useLanguage();
  const { text, kept, handlers } = useTypedEntry({ live: liveDecimal, commit: readDecimal, keeps: keepsNoNumber, refusesBadInput: true, onChange, onBlur, onKeyDown });
  return (
    <input
      {...rest}
      {...handlers}
      type="text"
      inputMode="decimal"
      value={text ?? (Number.isNaN(value) && kept !== null ? kept : formatDecimal(value, digits, currentLocale()))}
    />
  );
}
