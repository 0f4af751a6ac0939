// English → Slovak texts that the screens compose so that words agree in
// Slovak: a profile adjective with the noun it qualifies, and the minutes and
// seconds of a duration.

export const COMPOSED_TEXTS: ReadonlyArray<readonly [string, string]> = [
  ["quick search ·", "rýchle hľadanie ·"],
  ["standard search ·", "štandardné hľadanie ·"],
  ["strong search ·", "dôkladné hľadanie ·"],
  ["{0}m {1}s", "{0} min {1} s"],
];
