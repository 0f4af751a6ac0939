// English → Slovak texts of the native project check: the messages of the
// rectangle project validation, the id rule of saving and the project
// reader's number messages, as the service sends them and as the page's own
// check (model/projectCheck.ts) shows them beside the fields.

export const VALIDATION_TEXTS: ReadonlyArray<readonly [string, string]> = [
  ["Project ID must contain 1–120 printable characters", "ID projektu musí obsahovať 1 až 120 zobraziteľných znakov"],
  ["project id must not be empty", "ID projektu nesmie byť prázdne"],
  ["project must define at least one stock sheet type", "Projekt musí obsahovať aspoň jeden typ skladovej tabule"],
  ["project must define at least one part type", "Projekt musí obsahovať aspoň jeden typ dielu"],
  ["machine cut speed must be positive when configured", "Rýchlosť rezania stroja musí byť kladná, ak je zadaná"],
  ["stock sheet id must not be empty", "ID skladovej tabule nesmie byť prázdne"],
  ["duplicate stock sheet id: {0}", "ID skladovej tabule sa opakuje: {0}"],
  ["stock {0} must have positive dimensions", "Tabuľa {0} musí mať kladné rozmery"],
  ["stock {0} has zero available quantity", "Tabuľa {0} má nulové dostupné množstvo"],
  ["stock {0} has an empty material id", "Tabuľa {0} má prázdne ID materiálu"],
  ["stock {0} has an empty remnant source id", "Tabuľa {0} má prázdne ID zdrojového zvyšku"],
  ["remnant-backed stock {0} must define a material id", "Tabuľa {0} zo zvyšku musí mať zadané ID materiálu"],
  ["stock {0} margins leave no positive usable region", "Okraje tabule {0} nenechávajú žiadnu použiteľnú plochu"],
  ["part type id must not be empty", "ID typu dielu nesmie byť prázdne"],
  ["duplicate part type id: {0}", "ID typu dielu sa opakuje: {0}"],
  ["part {0} must have positive dimensions", "Diel {0} musí mať kladné rozmery"],
  ["part {0} must have a positive quantity", "Diel {0} musí mať kladné množstvo"],
  ["part {0} has an empty material id", "Diel {0} má prázdne ID materiálu"],
  ["part {0} cannot fit any available stock sheet", "Diel {0} sa nezmestí na žiadnu dostupnú skladovú tabuľu"],
  ["project requests {0} part instances, more than the limit of {1}", "Projekt požaduje {0} kusov dielov, viac ako povolených {1}"],
  ["invalid type: floating point `{0}`, expected {1}", "Hodnota {0} nie je celé číslo (očakáva sa {1})"],
  ["invalid value: integer `{0}`, expected {1}", "Hodnota {0} je mimo povoleného rozsahu (očakáva sa {1})"],
  ["invalid type: null, expected {0}", "Chýba číselná hodnota (očakáva sa {0})"],
  ["Invalid project field {0}: expected a safe integer.", "Neplatné pole projektu {0}: očakáva sa bezpečné celé číslo."],
];
