// The page's rule for a whole-number field, shared by the dataset editor and
// the inventory form: the value must be an integer from the field's minimum
// to the largest value the service takes for the field's integer type
// (u32 for quantities, u64 for lengths and times). The u64 fields stop at
// 2^53 − 1, since larger numbers are not exact in the page. A value that
// breaks the rule is refused before anything is sent, with a plain message
// that names the field and the range; the field keeps what was typed.

export type IntegerType = "u32" | "u64";

/** The largest value of a field of each type: the type's maximum or 2^53 − 1, whichever is smaller. */
export const LARGEST_WHOLE: Record<IntegerType, number> = { u32: 4_294_967_295, u64: Number.MAX_SAFE_INTEGER };

export interface WholeNumberRule {
  min: number;
  type: IntegerType;
  /**
   * The message of the field, an English text key whose placeholders are
   * the field's subject (a part or stock id) when it has one, then the
   * minimum and the largest value.
   */
  message: string;
  /** The field shows the value divided by this (cost units for micros); the message gives the range in what it shows. */
  scale?: number;
}

/** Whether `value` obeys the rule: a number, whole, from the minimum to the type's largest value. */
export function obeysWholeNumberRule(value: unknown, rule: Pick<WholeNumberRule, "min" | "type">): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= rule.min && value <= LARGEST_WHOLE[rule.type];
}

/** The rule's message with its subject and range filled in. */
export function wholeNumberMessage(rule: WholeNumberRule, subject?: string): string {
  const scale = rule.scale ?? 1;
  // A scaled range is given in whole shown units within it (0 to 9007199254 cost units).
  const args = [...(subject === undefined ? [] : [subject]), String(Math.ceil(rule.min / scale)), String(Math.floor(LARGEST_WHOLE[rule.type] / scale))];
  return rule.message.replace(/\{(\d+)\}/g, (whole, index: string) => args[Number(index)] ?? whole);
}

/** The message when `value` breaks the rule, else null. */
export function wholeNumberProblem(value: unknown, rule: WholeNumberRule, subject?: string): string | null {
  return obeysWholeNumberRule(value, rule) ? null : wholeNumberMessage(rule, subject);
}
