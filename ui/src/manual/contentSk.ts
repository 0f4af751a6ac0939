// Slovenská používateľská príručka: the Slovak manual, written for
// production planners in the words the Slovak interface shows.
import type { ManualContent } from "./content";

export const MANUAL_SK: ManualContent = {
  title: "Používateľská príručka",
  subtitle: "Veltrix Nesting & Packing Desktop",
  updated: "28. september 2026",
  intro:
    "Príručka ukazuje, ako pripraviť zákazku, vypočítať plán rezania alebo nakládky, skontrolovať výsledok a uchovať si prácu pri rozložení obdĺžnikov, rozložení polygónov aj balení krabíc.",
  sections: [
    {
      id: "start",
      title: "1. Výber pracovného režimu",
      paragraphs: [
        "Aplikácia má tri pracovné režimy, pre každý druh zákazky jeden. Vyberiete ich v hornej lište: „Nesting“ s voľbou „Obdĺžniky“ rozkladá obdĺžnikové diely na obdĺžnikové tabule materiálu; „Nesting“ s voľbou „Polygóny“ rozkladá diely s ľubovoľným obrysom z rovných hrán (bez otvorov) na obdĺžnikové tabule; „Packing“ nakladá obdĺžnikové krabice do kontajnerov. Aplikácia si pamätá posledný režim a pri ďalšom spustení ho otvorí.",
        "Každý režim má vlastnú zákazku, výpočet aj neuložený koncept. Prepnutím na iný režim sa aktuálny režim iba skryje, takže po návrate v ňom nájdete jeho zákazku, posledný výsledok aj koncept. V režimoch obdĺžnikov a polygónov sú tlačidlá režimov zablokované, kým výpočet beží alebo prebieha iná operácia: pred prepnutím nechajte výpočet dobehnúť alebo ho zastavte. V režime balenia sú zablokované len počas operácie, takže výpočet 3D balenia beží ďalej, aj keď je zobrazený iný režim, a po návrate vidíte jeho priebeh.",
        "Ľavý panel „Nastavenie optimalizácie“ obsahuje všetko, čo pripravuje výpočet: kartu „Projekt“ (názov, jednotka, uloženie, nový projekt, kópia, import, export, vrátenie a zopakovanie úprav), „História výpočtov“, kartu „Údaje“ s tlačidlami „Upraviť údaje“ a „Random Factory“, karty nastavení daného režimu, kartu „Výpočet“ s algoritmom, profilom a časovým limitom, kartu „Systém“ s touto príručkou a tlačidlo „Spustiť optimalizáciu“. Hlavná plocha má dva pohľady, „01 Zákazka“ a „02 Výsledky“. Horná lišta ukazuje aj to, či služba výpočtu odpovedá („Solver je pripravený“, „Pripájanie…“ alebo „Solver je odpojený“), prepínač jazyka EN/SK a svetlý či tmavý vzhľad.",
      ],
      figure: {
        topic: "workspace",
        alt: "Pracovný režim obdĺžnikov: horná lišta s prepínačom režimov, vľavo panel nastavenia optimalizácie a vpravo pohľad na zákazku s materiálom a dielmi.",
        caption: "Pracovný režim obdĺžnikov s ukážkovou zákazkou v pohľade Zákazka.",
      },
    },
    {
      id: "first-order",
      title: "2. Prvý výpočet",
      steps: [
        "Otvorte režim obdĺžnikov. Pri prvom spustení obsahuje ukážkovú zákazku „sample-order“: brezové tabule 2440 × 1220 mm a tri druhy dielov skrinky.",
        "V karte „Údaje“ kliknite na „Upraviť údaje“. V časti „Materiál“ zadajte rozmer tabule, počet dostupných tabúľ (0 = neobmedzene), okraje a smer vlákien; v časti „Diely“ zadajte každý diel so šírkou, výškou, množstvom, materiálom a smerom vlákien a pri dieloch, ktoré sa nesmú otáčať, zrušte voľbu „Otáčať“. Editor zatvorte.",
        "V pohľade Zákazka skontrolujte kartu „Prehľad údajov“: „Pripravené na rozloženie“ znamená, že zákazku možno vypočítať; „Vyžaduje pozornosť“ uvádza prvú vec, ktorú treba opraviť.",
        "V karte „Výpočet“ ponechajte algoritmus „Veltrix Refined“, na prvý pohľad zvoľte profil hľadania „Rýchly“ a „Časový limit (sekundy)“ nechajte na 0.",
        "Kliknite na „Spustiť optimalizáciu“. Aplikácia zákazku najprv uloží a potom ju odovzdá solveru; panel priebehu ukazuje uplynutý čas a počet vyhodnotení.",
        "Keď sa zobrazí „Optimalizácia je dokončená. Rozloženie je pripravené na kontrolu.“, pohľad Výsledky ukáže tabule. Skontrolujte označenie „Overené“, prejdite tabule a exportujte ich ako SVG alebo celý výsledok ako JSON.",
      ],
      paragraphs: [
        "„Spustiť optimalizáciu“ vždy najprv uloží zákazku, takže uložený projekt je presne to, čo sa počítalo. Časový limit 0 nechá hľadanie zvoleného profilu dobehnúť samo; kladný limit zastaví celý výpočet po zadanom počte sekúnd. „Stop“ ukončí výpočet predčasne a ponechá najlepšie platné rozloženie, ktoré sa dovtedy našlo.",
      ],
    },
    {
      id: "projects",
      title: "3. Správa uložených projektov",
      paragraphs: [
        "Projekty sa ukladajú do databázy v tomto počítači, pre každý režim zvlášť. Karta „Projekt“ ukazuje názov projektu (ak ho necháte prázdny, použije sa ID projektu) a nad tlačidlom „Spravovať projekty“ jeho stav: „Uložené“, „Neuložené zmeny“ alebo „Neuložený koncept“ (zatiaľ nikdy neuložený).",
        "„Spravovať projekty“ otvorí okno „Uložené projekty“ so zoznamom uložených projektov daného režimu, s časom poslednej zmeny a počtom kusov každého projektu.",
      ],
      steps: [
        "Do poľa „Hľadať projekty“ napíšte časť názvu alebo ID; „Zoradiť podľa“ zoradí zoznam podľa voľby „Posledná zmena“ alebo „Názov projektu“.",
        "Tlačidlom „Otvoriť“ projekt načítate. Ak má aktuálny projekt neuložené zmeny, aplikácia sa pred ich nahradením opýta.",
        "Tlačidlom „Archív“ presuniete ukončený projekt zo zoznamu aktívnych; archivované projekty uvidíte po voľbe „Archív“ v poli „Zobraziť“ a tlačidlom „Obnoviť“ ich vrátite.",
        "Ak označíte viac projektov, môžete ich archivovať alebo zmazať naraz.",
      ],
      bullets: [
        "„Zmazať“ si vyžiada potvrdenie a potom natrvalo zmaže projekt so všetkými jeho výsledkami výpočtov. Zvyšky v sklade materiálu zostanú. Túto akciu nemožno vrátiť.",
        "„Vytvoriť kópiu“ v ponuke „Ďalšie akcie projektu“ vytvorí nový koncept, ktorého ID je pôvodné ID doplnené o „-copy-“ a časovú značku; jeho uloženie nikdy neprepíše originál.",
        "Ak projekt ukladáte pod ID iného uloženého projektu, aplikácia sa najprv opýta „Projekt … už existuje. Nahradiť jeho uložené údaje?“.",
        "Uložený projekt, ktorého údaje sa nedajú prečítať (poškodené v súbore databázy), je uvedený za ostatnými svojím ID a dôvodom. Nedá sa otvoriť; „Zmazať“ ho odstráni.",
      ],
      figure: {
        topic: "projects",
        alt: "Okno uložených projektov s poľom na hľadanie, pohľadom na aktívne a archivované projekty a zoznamom projektov s tlačidlami na otvorenie, archiváciu a zmazanie.",
        caption: "Uložené projekty: hľadanie, zoradenie, otvorenie, archivácia a zmazanie.",
      },
    },
    {
      id: "editing",
      title: "4. Úpravy, jednotky a obnova konceptu",
      paragraphs: [
        "Každá zmena zákazky sa robí na pracovnej kópii; nič sa neuloží, kým nekliknete na „Uložiť“ alebo nespustíte výpočet. „Vrátiť úpravu“ a „Zopakovať úpravu“ sa posúvajú dozadu a dopredu po posledných 20 krokoch; súvislé písanie do jedného poľa sa počíta ako jeden krok. Otvorenie, vytvorenie alebo import iného projektu začína novú históriu úprav.",
        "„Jednotka“ v karte „Projekt“ mení mernú jednotku zákazky nestingu (mm, µm alebo mil). „Previesť rozmery presne“ prepočíta všetky dĺžky tak, aby sa fyzické rozmery nezmenili; ak hodnotu nemožno v novej jednotke vyjadriť celým číslom, prevod sa odmietne a nič sa nezmení, preto zvoľte jemnejšiu jednotku. „Ponechať čísla, zmeniť jednotku“ ponechá všetky čísla a zmení len ich význam; použite ho iba na opravu nesprávne zadanej jednotky. Zákazky krabíc sú vždy v milimetroch.",
        "Kým má projekt neuložené zmeny, aplikácia si v tomto počítači uchováva jeho záložnú kópiu. Ak sa okno zatvorí pred uložením, pri ďalšom spustení sa zobrazí „Obnoviť neuložený projekt?“ s názvom projektu a časom kópie: „Obnoviť koncept“ vráti prácu ako neuložený koncept, „Zahodiť obnovu“ kópiu zmaže. Kým sa nerozhodnete, kópia sa neprepíše.",
      ],
    },
    {
      id: "rectangles",
      title: "5. Rozloženie obdĺžnikových dielcov",
      paragraphs: [
        "Obdĺžniková zákazka sa skladá z typov tabúľ materiálu a typov dielov. „Upraviť údaje“ otvorí „Editor údajov“ so štyrmi časťami: „Všeobecné“ (ID projektu, jednotka a „Šírka rezu / medzera“, teda medzera, ktorú medzi dielmi potrebuje pílový kotúč alebo lúč), „Materiál“ (rozmer tabule, dostupné množstvo, cena, okraje, materiál a smer vlákien), „Diely“ (zoznam dielov) a „Stroj“ (pravidlá rezania a časy).",
        "Množstvo dielu sa rozloží na príslušný počet kusov. Diel sa umiestni len na materiál s rovnakým označením materiálu; ak vyhovuje akýkoľvek materiál, pole materiálu nechajte prázdne. Smer vlákien zadaný pri tabuli aj pri diele udrží diel v smere vlákien tabule; voľba „Otáčať“ povoľuje otočenie o štvrť otáčky tam, kde to vlákna dovolia.",
      ],
      bullets: [
        "„Iba gilotínové rezy“ pripúšťa len rozloženia, ktoré možno rozrezať priebežnými rezmi od okraja po okraj, ako na formátovacej píle.",
        "„Rezanie po spoločnej hrane“ započíta do dĺžky rezu hrany, ktoré majú dva diely presne spoločné.",
        "„Rýchlosť rezu“ a „Čas prepichnutia (ms)“ slúžia na odhad času rezania pri výsledku; rozloženie nemenia.",
        "V karte „Sklad materiálu“ otvoríte tlačidlom „Spravovať sklad materiálu“ zoznam použiteľných zvyškov z predchádzajúcich zákaziek. Zákazku s označenými zvyškami zatiaľ nemožno spustiť: každý zvyšok sa počíta ako ďalší typ tabule a PackingSolver nevie zvyšky rezervovať, preto pred spustením označenie zrušte. Výsledok, ktorý zvyšky použil, ponúka „Rezervovať zvyšky“, čo ich vyradí zo skladu, a „Uvoľniť zvyšky“, čo ich doň vráti.",
        "Veltrix Refined pracuje s jedným typom tabule. Zákazka s viacerými typmi tabúľ sa namiesto toho počíta pomocou PackingSolver, ktorý nevie použiť smer vlákien ani iba gilotínové rezy: takú zákazku možno spustiť len bez smeru vlákien a bez voľby „Iba gilotínové rezy“ a „Prehľad údajov“ to oznámi. Ak chcete smer vlákien zachovať, pripravte pre každý typ tabule samostatnú zákazku.",
      ],
    },
    {
      id: "polygons",
      title: "6. Polygóny a import tvarov",
      paragraphs: [
        "V hornej lište zvoľte „Nesting“ a „Polygóny“. Režim polygónov rozkladá na obdĺžnikové tabule diely s ľubovoľným obrysom z rovných hrán. Pohľad zákazky začína kartou „Kontrola polygónového projektu“: počet typov dielov, dielov a typov materiálu, jednotka, upozornenia importu a stav „Pripravené na rozloženie“ alebo „Vyžaduje pozornosť“ s prvou vecou, ktorú treba opraviť. Tlačidlo „Upraviť údaje“ v karte „Údaje“ vás do tohto pohľadu vráti.",
        "„Obrysy a orientácie“ ukazujú každú tabuľu materiálu a pre každý diel kartu s obrysom, poľami „Popis“ a „Množstvo“, počtom vrcholov a rozmermi. Diely sa smú otáčať len o štvrť otáčky: v časti „Povolené orientácie“ označte 0°, 90°, 180° a 270°. Diely s otvormi zostávajú v projekte, ale nemožno ich vypočítať. Karta „Odstupy“ v ľavom paneli nastavuje šírku rezu („Šírka rezu“), vzdialenosť medzi dielmi („Diel k dielu“) a vzdialenosť od okrajov tabule („Diel k okraju“) v jednotke projektu; „Nastavenia materiálu“ v pohľade zákazky obsahujú rozmery tabúľ, ich množstvá a okraje.",
        "Obrysy z výkresu prenesiete kartou „Importovať tvary“. Súbor vyberte v poli „Načítať geometriu“ (.svg alebo .dxf, najviac 8 MB; podľa názvu súboru sa nastaví „Formát“: „Polygóny SVG“ alebo „DXF uzavretá LWPOLYLINE“), alebo text výkresu vložte do poľa pod ním. Presnú mierku zadajte ako „Čitateľ mierky“ a „Menovateľ mierky“: každá súradnica výkresu sa vynásobí čitateľom a vydelí menovateľom, takže 1 a 1 ponechajú čísla bez zmeny a 1 a 10 prevedú desatiny milimetra na milimetre. Potom kliknite na „Skontrolovať geometriu“.",
        "Kontrola ukáže počet normalizovaných obrysov, zistenú zdrojovú jednotku a presnú mierku a každý obrys ako obrázok s jeho názvom vo výkrese, počtom vrcholov a upozornení. Pri obrysoch, ktoré nechcete, zrušte označenie a kliknite na „Pridať … prijaté“: každý prijatý obrys sa stane typom dielu s jeho názvom, množstvom 1 a všetkými štyrmi otočeniami o štvrť otáčky. Neoznačené obrysy sa do projektu neskopírujú. Formát, mierka, zdrojová jednotka a upozornenia zostanú v projekte v časti „Uložený pôvod importu“.",
        "„JSON projektu“ ukazuje celú zákazku ako dokument: upravte ho a kliknite na „Použiť JSON“, alebo tlačidlom „Načítať JSON“ načítajte súbor projektu (najviac 2 MB). Pole „Algoritmus“ v karte „Výpočet“ ponúka „Veltrix Refined“, „PackingSolver“ a „Deterministický základ“, jeden rýchly prechod ukladania, ktorý dá vždy rovnaké rozloženie. Pohľad Výsledky ukazuje ukazovatele rozloženia so značkou nezávislého validátora a najväčší použiteľný zvyšok a vždy jednu tabuľu; zväčšenie meníte tlačidlami „−“, „+“ a tlačidlom s percentami, tabule prechádzate navigáciou a po kliknutí na diel uvidíte jeho typ, orientáciu a polohu. „Exportovať SVG“ uloží zobrazenú tabuľu a „Exportovať JSON“ celý výsledok.",
      ],
      figure: {
        topic: "polygons",
        alt: "Pohľad zákazky v režime polygónov: karta importu so skontrolovaným výkresom DXF, dva obrysy, z ktorých jeden nie je označený, a vedľa nej tabuľa materiálu a karty dielov s obrysmi, popismi, množstvami a povolenými orientáciami.",
        caption: "Import tvarov: skontrolujte obrysy z výkresu a prijaté pridajte ako diely.",
      },
    },
    {
      id: "packing",
      title: "7. Príprava krabíc a kontajnerov",
      paragraphs: [
        "V hornej lište zvoľte „Packing“. Režim balenia nakladá obdĺžnikové krabice do obdĺžnikových kontajnerov. Všetky rozmery sú v celých milimetroch; hmotnosti sa zadávajú v kilogramoch a ceny v nákladových jednotkách. Karta „Prehľad údajov“ uvádza počet typov krabíc, inštancií krabíc a typov kontajnerov, stranu vstupu a stav „Pripravené na balenie“ alebo „Vyžaduje pozornosť“ s prvou vecou, ktorú treba opraviť.",
        "V časti „01 / Dostupný priestor“ tabuľka „Kontajnery“ uvádza typy kontajnerov: kód, vnútorné rozmery „Dĺžka X“, „Šírka Y“ a „Výška Z“, dostupný počet („Dostupné“), cenu („Nákladové jednotky“) a nosnosť („Nosnosť kg“); „Pridať kontajner“ pridá riadok, najviac 16 typov. V časti „02 / Položky na usporiadanie“ tabuľka „Krabice“ uvádza typy krabíc s poľami „ID / popis“, rozmermi, „Množstvo“ a „Hmotnosť kg“; „Pridať krabicu“ pridá riadok, najviac 128 typov. Tlačidlo × riadok odstráni; jeden riadok v každej tabuľke vždy zostane.",
        "„Orientácie“ otvoria šesť spôsobov, ako smie byť krabica otočená: každé poradie písmen hovorí, ktorý z vlastných rozmerov krabice leží pozdĺž osí X, Y a Z kontajnera. XYZ je krabica tak, ako ste ju zadali; ak má krabica zostať stáť na svojom dne, ponechajte iba XYZ a YXZ. V karte „Obmedzenia“ pole „Strana vstupu“ určuje, odkiaľ sa kontajner nakladá: krabice sa ukladajú k protiľahlej stene, aby voľné miesto zostalo pri dverách.",
        "V karte „Výpočet“ zvoľte „Veltrix Refined“ alebo „PackingSolver“, profil a časový limit a kliknite na „Spustiť optimalizáciu“; „Bezpečne zrušiť“ zastaví bežiaci výpočet v najbližšom bezpečnom bode a ponechá najlepšie platné naloženie, ktoré sa dovtedy našlo.",
        "Pohľad Výsledky ukazuje ukazovatele („Kontajnery“, „Nákladové jednotky“, „Využitý objem“, „Voľný priestor pri vstupe“ a „Umiestnené krabice“) a vždy jeden kontajner ako trojrozmerný obrázok; medzi kontajnermi prepínate poľom „Kontajner“ a šípkami. V poli „Pohľad“ zvoľte „3D“, „Zhora“, „Spredu“ alebo „Zboku“, 3D obrázok otáčajte posuvníkom „Otáčať“ a v poli „Vrstvy“ zvoľte výšku, aby sa ukázali len krabice, ktorých spodok leží v tejto výške alebo nižšie. Zvýraznená podlaha pri vstupe je ulička, ktorá zaručene zostane voľná. Kliknutím na krabicu alebo jej výberom v poli „Skontrolovať krabicu“ uvidíte jej polohu, orientáciu a podopretie. „Exportovať výsledok“ uloží výsledok ako JSON a „Exportovať plán SVG“ plán nakládky.",
      ],
      figure: {
        topic: "packing",
        alt: "Pohľad Výsledky v režime balenia: ukazovatele naloženia, voľby kontajnera, pohľadu a vrstiev a trojrozmerný obrázok kontajnera s krabicami a voľnou uličkou pri vstupe.",
        caption: "Naložený kontajner v 3D zobrazení s voľnou uličkou pri vstupe.",
      },
    },
    {
      id: "support",
      title: "8. Pravidlá podopretia a ich obmedzenia",
      paragraphs: [
        "„Podopretie základne“ v karte „Obmedzenia“ určuje, ako musí krabica stáť. „Celá základňa · 100 %“ vyžaduje, aby celá spodná plocha každej krabice ležala na podlahe alebo na krabiciach pod ňou. „Čiastočná základňa · kontrolovaný presah“ vyžaduje, aby bola podopretá aspoň časť spodnej plochy určená hodnotou „Minimálna podopretá plocha (%)“ (50 až 100; po zvolení pravidla 80) a aby ťažisko krabice ležalo ostro vnútri polygónu podopretia. „Bez pravidla podopretia · iba geometria“ len bráni prekrytiu krabíc; krabice potom môžu zostať nad podlahou bez opory. Pravidlá predpokladajú rovnomerne rozloženú hmotnosť krabice a nekontrolujú zaťaženie od krabíc nad ňou.",
        "Pod obrázkom zobrazenie zopakuje zvolené pravidlo. Pri kontrole krabice podľa pravidla podopretia vidíte, aká časť jej základne je podopretá, či stojí na podlahe alebo jej ťažisko leží vnútri polygónu podopretia a či spĺňa zvolené pravidlo podopretia. Stoh skontrolujete tak, že v poli „Vrstvy“ zvolíte jeho výšku a skontrolujete krabice tejto vrstvy.",
        "Oba algoritmy hotové naloženie skontrolujú podľa zvoleného pravidla. PackingSolver pravidlo počas hľadania nedodržiava: jeho naloženie, ktoré kontrolou neprejde, sa zobrazí ako „Natívna kontrola · overenie zlyhalo“ s neúspešnými kontrolami v časti „Podrobnosti overenia“ a na kontrolu ho možno exportovať tlačidlom „Exportovať výsledok“, nie však ako plán SVG. Žiadne ďalšie podpery sa do naloženia nepridávajú.",
      ],
      warning:
        "Kontrola podopretia je len geometrická: nepotvrdzuje pevnosť obalov, zaťaženie pri stohovaní ani bezpečnosť prepravy. Nenakladajte podľa rozloženia, ktoré nespĺňa požadované pravidlo podopretia alebo je zobrazené len na kontrolu, a žiadne rozloženie nepoužite bez samostatného odborného posúdenia zaistenia nákladu.",
      figure: {
        topic: "support",
        alt: "Zobrazenie naloženia pri pravidle čiastočného podopretia: karta Obmedzenia s minimálnou podopretou plochou, vrstvy zobrazené do jednej výšky a kontrola krabice v stohu s podopretým podielom základne, ťažiskom a výsledkom pravidla.",
        caption: "Kontrola krabice v stohu: podopretý podiel základne a či spĺňa zvolené pravidlo podopretia.",
      },
    },
    {
      id: "algorithms",
      title: "9. Algoritmy, profily a časové limity",
      paragraphs: [
        "Karta „Výpočet“ určuje, ako výpočet hľadá. „Algoritmus“ ponúka „Veltrix Refined“, vlastné hľadanie aplikácie, a „PackingSolver“, samostatný výpočtový nástroj, ktorý sa použije, ak je nainštalovaný; voľba, ktorú nemožno použiť, je označená ako „nedostupné“.",
        "„Profil hľadania“ určuje, ako dôkladne sa hľadá: „Rýchly“ na prvú odpoveď, „Štandardný“ na bežné zákazky a „Dôkladný“ na najdôkladnejšie hľadanie. Profily určujú intenzitu hľadania, nie skrytý časový limit: dôkladnejší profil trvá dlhšie.",
        "„Časový limit (sekundy)“ obmedzuje celý výpočet: 0 nechá hľadanie profilu dobehnúť, každá hodnota do 86400 (jeden deň) ho po uplynutí zastaví s doteraz najlepším platným výsledkom. Každý algoritmus v každom režime si pamätá vlastný limit. Výpočet môže skončiť aj skôr, ak dokázal, že jeho výsledok je optimálny.",
      ],
      bullets: [
        "„Náhodný seed“ (v časti „Rozšírené nastavenia“) určuje náhodné voľby hľadania: rovnaká zákazka, profil, seed a algoritmus dajú rovnaký výsledok, takže plán možno zopakovať. Iný seed skúste, ak hľadáte alternatívu.",
        "Pri obdĺžnikoch rýchly profil minimalizuje spotrebu materiálu; štandardný a dôkladný profil sa navyše snažia o veľké použiteľné zvyšky.",
        "PackingSolver nepodporuje smer vlákien, iba gilotínové rezy ani zvyšky zo skladu. Zákazka, ktorá potrebuje smer vlákien alebo iba gilotínové rezy, musí použiť Veltrix Refined, a teda mať jeden typ tabule; zvyšky zo skladu zatiaľ nevie použiť ani jeden z algoritmov.",
        "Výpočet znovu otvorený z histórie môže ukázať iný algoritmus, napríklad „Deterministický základ“ alebo „MaxRects BSSF“; v zozname je uvedený preto, aby sa dal zobraziť jeho výsledok.",
      ],
    },
    {
      id: "factory",
      title: "10. Generovanie ukážok pomocou Random Factory",
      paragraphs: [
        "„Random Factory“ v karte „Údaje“ vytvorí ukážkovú zákazku na vyskúšanie aplikácie alebo na porovnanie nastavení. Zvoľte predvoľbu (malá, stredná alebo veľká) a upravte seed, rozmer tabule, počet typov dielov, rozsah množstiev a veľkosti dielov; v režime polygónov aj podiel konkávnych dielov a v režime balenia scenár, počet krabíc a počet rôznych druhov krabíc.",
        "Rovnaký seed a hodnoty vždy vytvoria rovnakú zákazku, takže ju môže zopakovať aj kolega. Generovanie nič neukladá a nespúšťa výpočet: zákazka sa stane neuloženým konceptom, ktorý môžete skontrolovať a upraviť ako každý iný. Ak má aktuálny projekt neuložené zmeny, aplikácia sa pred ich nahradením opýta.",
      ],
      figure: {
        topic: "factory",
        alt: "Okno Random Factory s predvoľbami, seedom a poľami pre rozmer tabule, typy dielov, množstvá a veľkosti dielov.",
        caption: "Random Factory vytvorí opakovateľnú ukážkovú zákazku ako neuložený koncept.",
      },
    },
    {
      id: "results",
      title: "11. Vyhodnotenie a prehliadanie výsledkov",
      paragraphs: [
        "Každé rozloženie pred zobrazením ako platné skontroluje nezávislý validátor podľa zákazky: polohy vnútri použiteľnej plochy, žiadne prekrytia, materiály, smer vlákien, množstvá materiálu a prepočítané ukazovatele. „Overené“ označuje rozloženie, ktoré kontrolou prešlo; „Primárne optimum“ navyše znamená, že hľadanie dokázalo, že jeho hlavný cieľ, tabule a ich cenu, už nemožno zlepšiť.",
        "Ukazovatele porovnávajú výsledok s tým, na čom vo výrobe záleží: použité tabule alebo kontajnery, využitie materiálu, cena, plocha odpadu, dĺžka rezu, dĺžka spoločných hrán, odhadovaný čas rezania a najväčší použiteľný zvyšok, ktorý je vyznačený aj na svojej tabuli. „Nastavenia výpočtu“ nad výsledkom zopakujú algoritmus, profil, časový limit, uplynutý čas a dôvod, prečo sa výpočet zastavil (napríklad „Hľadanie profilu dokončené“ alebo „Dosiahnutý časový limit“).",
        "Tabule prechádzate navigáciou tabúľ, priblíženie meníte tlačidlami „−“, „+“ a tlačidlom s percentami a kliknutím na diel zobrazíte jeho polohu. Výsledok zastaveného výpočtu ukazuje najlepšie nájdené platné rozloženie; „Zastavené skôr, ako sa našiel platný výsledok.“ znamená, že žiadne nie je.",
      ],
    },
    {
      id: "history",
      title: "12. História výsledkov a sledovanie výpočtov",
      steps: [
        "V ľavom paneli kliknite na „História výpočtov“. Zoznam ukazuje výpočty aktuálneho projektu; voľbou „Všetky projekty“ v poli „Zobraziť“ uvidíte všetky výpočty daného režimu.",
        "Každý riadok uvádza projekt a dátum, algoritmus a profil, časový limit a uplynutý čas a stav s dôvodom zastavenia.",
        "„Otvoriť výsledok“ znovu zobrazí dokončený výpočet presne so zákazkou, z ktorej sa počítal; „Sledovať výpočet“ sa vráti k výpočtu, ktorý ešte beží.",
        "„Exportovať JSON“ zapíše uložený výsledok do súboru; „Stop“ ukončí bežiaci výpočet.",
      ],
      paragraphs: [
        "Kým výpočet čaká alebo beží, panel priebehu ukazuje jeho stav („Čaká sa na voľný solver…“, „Prebieha optimalizácia“, „Bezpečné zastavovanie…“), doterajší počet vyhodnotení a čas od odoslania. Výpočet 3D balenia pokračuje, aj keď je zobrazený iný režim; v režimoch obdĺžnikov a polygónov zostávajú tlačidlá režimov zablokované, kým sa výpočet neskončí alebo ho nezastavíte. Po novom spustení aplikácie každý režim znovu ukáže posledný zobrazený výpočet; výpočet, ktorý ešte bežal pri zatvorení okna, sa skončí s dôvodom „Prerušené reštartom služby“; ak jeho výsledok potrebujete, spustite ho znova.",
        "Veľmi starý výpočet nemusí mať uložené vstupné údaje; nemožno ho znovu otvoriť, ale jeho výsledok možno stále exportovať ako JSON.",
      ],
      figure: {
        topic: "history",
        alt: "Okno histórie výpočtov s jedným dokončeným výpočtom: projekt a dátum, algoritmus a profil, časový limit a uplynutý čas, stav a akcie na otvorenie alebo export výsledku.",
        caption: "História výpočtov uvádza každý výpočet s jeho nastaveniami a stavom.",
      },
    },
    {
      id: "files",
      title: "13. Ukladanie, import a export",
      paragraphs: [
        "„Uložiť“ zapíše zákazku do databázy aplikácie; výpočet ju uloží tiež. Ak chcete zákazku preniesť do iného počítača alebo si odložiť kópiu, použite „Exportovať projekt“ v ponuke „Ďalšie akcie projektu“: zákazka sa zapíše ako súbor JSON. „Importovať projekt“ taký súbor (najviac 2 MiB) načíta, skontroluje každé pole a otvorí ho ako neuložený koncept; súbor, ktorý kontrolou neprejde, sa odmietne s uvedením dôvodu a aktuálna zákazka zostane nezmenená.",
        "Výsledky sa exportujú z pohľadu Výsledky: „Exportovať JSON“ zapíše celý výsledok so všetkými rozloženiami a ukazovateľmi; „SVG“ alebo „Exportovať SVG“ nakreslí zobrazenú tabuľu s dielmi; v režime balenia „Exportovať výsledok“ zapíše JSON a „Exportovať plán SVG“ plán nakládky. Súbory sa ukladajú do priečinka Stiahnuté (Downloads); súbor nikdy neprepíše starší súbor (k názvu sa pridá číslo) a oznam pod nadpisom uvedie, kam sa uložil.",
      ],
    },
    {
      id: "troubleshooting",
      title: "14. Riešenie problémov a obmedzenia",
      bullets: [
        "„Solver je odpojený“ v hornej lište: služba výpočtu neodpovedá. Aplikácia to skúša ďalej a po obnovení oznámi „Služba sa automaticky znovu pripojila“; dovtedy nemožno spustiť výpočet.",
        "„Len na čítanie: nič sa nedá uložiť“ v hornej lište: do priečinka s údajmi alebo do jeho súboru nesting.db sa nedá zapisovať, napríklad pri zálohe na médiu len na čítanie. Projekty, výpočty a zvyšky si môžete pozrieť, ale uloženie zlyhá; ak chcete s údajmi pracovať, skopírujte priečinok s údajmi na miesto, kam sa dá zapisovať.",
        "„Spustiť optimalizáciu“ zostáva neaktívne: prečítajte si správu pod tlačidlom alebo v karte „Prehľad údajov“; uvádza prvý problém, napríklad diel, ktorý sa nezmestí na žiadnu tabuľu, alebo chýbajúcu tabuľu materiálu.",
        "„Uloženie bolo zrušené; existujúci projekt zostal zachovaný.“: odmietli ste nahradiť uložený projekt s rovnakým ID. Zmeňte ID projektu v editore údajov alebo vytvorte kópiu.",
        "Výpočet nenájde úplné rozloženie: skontrolujte, či stačí množstvo materiálu, či sa diely zmestia medzi okraje a či sa materiály a smer vlákien dielov a tabúľ zhodujú.",
        "PackingSolver je nedostupný: zákazku s jedným typom tabule a bez označených zvyškov možno počítať pomocou Veltrix Refined; zákazku s viacerými typmi tabúľ obmedzte na jeden.",
        "„Uložené údaje obnovy sa nepodarilo prečítať.“: zvoľte „Zahodiť obnovu“, aby sa obnova konceptov znovu zapla.",
        "Polygónové diely s otvormi, iné uhly ako štvrť otáčky a pravidlá spoločnej hrany alebo gilotínových rezov pre polygóny nie sú podporované.",
      ],
      paragraphs: [
        "Ak sa rozhranie zastaví s hlásením „Rozhranie je potrebné znovu načítať“, kliknite na „Znovu načítať rozhranie“: bežiace výpočty pokračujú a posledný uložený projekt aj záložná kópia sa vrátia.",
      ],
    },
    {
      id: "keyboard",
      title: "15. Ovládanie klávesnicou a príručka offline",
      paragraphs: [
        "Každý ovládací prvok možno použiť klávesnicou. Tab prejde na ďalší prvok a Shift+Tab na predchádzajúci; Enter alebo medzerník stlačí vybrané tlačidlo, medzerník začiarkne alebo zruší začiarkavacie políčko a Enter otvorí odkaz. V dialógovom okne zostáva zameranie vnútri okna a Escape ho zatvorí, ak práve neprebieha operácia; zameranie sa potom vráti tam, kde bolo. „Prejsť na pracovnú plochu“ na začiatku hornej lišty skočí priamo na hlavnú plochu.",
        "Túto príručku otvoríte odkazom „Príručka“ v karte „Systém“. Do poľa „Hľadať v príručke“ napíšte slová a zostanú len časti, ktoré ich obsahujú; obsahom preskočíte na časť, „Vytlačiť príručku“ ju vytlačí a „Zatvoriť“ alebo Escape vás vráti k práci.",
        "Rovnaká príručka sa zostavuje aj ako dve samostatné webové stránky, manual/en/index.html a manual/sk/index.html, so štýlom manual/manual.css a obrázkami v priečinku manual/assets. Aplikácia ich nosí v sebe a neinštaluje ich ako samostatné súbory: ako priečinok existujú iba v priečinku zostavenia aplikácie, v ui/dist/manual. Odtiaľ skopírovaný priečinok manual otvoríte v ľubovoľnom webovom prehliadači aj bez aplikácie, napríklad na počítači v dielni.",
      ],
    },
  ],
};
