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
import { useCallback, useEffect, useRef, useState, type InputHTMLAttributes } from "react";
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

export interface NumberInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type"> {
  /** The committed value the field shows while it is not being edited. */
  value: number;
  /** The value a committed entry stands for (the field's rule for empty or non-numeric text). */
  commit: (text: string) => number;
  /** The value handed on while typing, or null to wait for the commit; by default the typed number. */
  live?: (text: string) => number | null;
  onChange: (value: number) => void;
}

export function NumberInput({ value, commit, live = typedNumber, onChange, onBlur, onKeyDown, ...rest }: NumberInputProps) {
  const [text, setText] = useState<string | null>(null);
  // The last committed entry, shown while the value is still the number it stands for.
  const [kept, setKept] = useState<string | null>(null);
  const typed = useRef<string | null>(null);
  const handed = useRef<number | null>(null);
  const latest = useRef({ commit, onChange });
  latest.current = { commit, onChange };

  const finish = useCallback(() => {
    const entry = typed.current;
    editing.delete(finish);
    if (entry === null) return;
    typed.current = null;
    setText(null);
    const committed = latest.current.commit(entry);
    setKept(Object.is(typedNumber(entry), committed) ? entry : null);
    if (handed.current === null || !Object.is(committed, handed.current)) latest.current.onChange(committed);
    handed.current = null;
  }, []);

  // A field that goes away while edited (its dialog closed) commits what it holds.
  useEffect(() => finish, [finish]);

  return (
    <input
      {...rest}
      type="number"
      value={text ?? (kept !== null && Object.is(typedNumber(kept), value) ? kept : Number.isFinite(value) ? String(value) : "")}
      onChange={(event) => {
        const entry = event.target.value;
        typed.current = entry;
        editing.add(finish);
        setText(entry);
        const number = live(entry);
        if (number !== null && (handed.current === null || !Object.is(number, handed.current))) {
          handed.current = number;
          latest.current.onChange(number);
        }
      }}
      onBlur={(event) => {
        finish();
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish();
        onKeyDown?.(event);
      }}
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
  const [text, setText] = useState<string | null>(null);
  // The last committed entry that was no number, shown while the value is NaN.
  const [kept, setKept] = useState<string | null>(null);
  const typed = useRef<string | null>(null);
  const handed = useRef<number | null>(null);
  const latest = useRef(onChange);
  latest.current = onChange;

  const finish = useCallback(() => {
    const entry = typed.current;
    editing.delete(finish);
    if (entry === null) return;
    typed.current = null;
    setText(null);
    const committed = readDecimal(entry);
    setKept(Number.isNaN(committed) ? entry : null);
    if (handed.current === null || !Object.is(committed, handed.current)) latest.current(committed);
    handed.current = null;
  }, []);

  useEffect(() => finish, [finish]);

  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      value={text ?? (Number.isNaN(value) && kept !== null ? kept : formatDecimal(value, digits, currentLocale()))}
      onChange={(event) => {
        const entry = event.target.value;
        typed.current = entry;
        editing.add(finish);
        setText(entry);
        const number = readDecimal(entry);
        if (!Number.isNaN(number) && (handed.current === null || !Object.is(number, handed.current))) {
          handed.current = number;
          latest.current(number);
        }
      }}
      onBlur={(event) => {
        finish();
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish();
        onKeyDown?.(event);
      }}
    />
  );
}
