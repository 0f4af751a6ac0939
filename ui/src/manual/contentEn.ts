// The English user manual: written for production planners who prepare
// cutting and loading plans, in the words the English interface shows.
import type { ManualContent } from "./content";

export const MANUAL_EN: ManualContent = {
  title: "User manual",
  subtitle: "Veltrix Nesting & Packing Desktop",
  updated: "28 September 2026",
  intro:
    "This manual shows how to prepare an order, calculate a cutting or loading plan, check the result and keep your work, in rectangular nesting, polygon nesting and box packing.",
  sections: [
    {
      id: "start",
      title: "1. Choose a workspace",
      paragraphs: [
        "The application has three workspaces, one for each kind of order. Choose them in the top bar: \"Nesting\" with \"Rectangles\" places rectangular parts on rectangular stock sheets; \"Nesting\" with \"Polygons\" places parts with any outline made of straight edges (without holes) on rectangular sheets; \"Packing\" loads rectangular boxes into containers. The application remembers the last workspace and opens it at the next start.",
        "Each workspace keeps its own order, calculation and unsaved draft. Switching to another workspace only hides the current one, so its order, its last result and its draft are still there when you come back. In the rectangle and polygon workspaces the workspace buttons are locked while a calculation runs or an operation is working: let the calculation finish or stop it before you switch. In the packing workspace they are locked only while an operation is working, so a 3D packing calculation keeps running while another workspace is shown, and its progress is there when you come back.",
        "The left panel, \"Optimization setup\", holds everything that prepares a run: the \"Project\" card (name, unit, save, new, copy, import, export, undo and redo), \"Calculation history\", the \"Dataset\" card with \"Edit dataset\" and \"Random Factory\", the settings cards of the workspace, the \"Solve\" card with the algorithm, profile and time limit, the \"System\" card with this manual, and the \"Start optimization\" button. The main area has two views, \"01 Order\" and \"02 Results\". The top bar also shows whether the solver service answers (\"Solver ready\", \"Connecting…\" or \"Solver offline\"), the language switch EN/SK and the light or dark appearance.",
      ],
      figure: {
        topic: "workspace",
        alt: "The rectangle workspace: the top bar with the workspace switch, the optimization setup panel on the left and the order view with stock and parts on the right.",
        caption: "The rectangle workspace with the sample order in the order view.",
      },
    },
    {
      id: "first-order",
      title: "2. Your first calculation",
      steps: [
        "Open the rectangle workspace. At the first start it holds the sample order \"sample-order\": birch sheets of 2440 × 1220 mm and three kinds of cabinet parts.",
        "Click \"Edit dataset\" in the \"Dataset\" card. Under \"Stock\" enter your sheet size, the number of sheets available (0 = unlimited), the margins and the grain; under \"Parts\" enter each part with its width, height, quantity, material and grain, and untick \"Rotate\" where a part must not be turned. Close the editor.",
        "Check the \"Dataset overview\" card in the order view: \"Ready to nest\" means the order can be calculated; \"Needs attention\" names the first thing to correct.",
        "In the \"Solve\" card keep the algorithm \"Veltrix Refined\", choose the search profile \"Quick\" for a first look, and leave \"Time limit (seconds)\" at 0.",
        "Click \"Start optimization\". The application first saves the order, then hands it to the solver; the progress panel shows the elapsed time and the number of evaluations.",
        "When \"Optimization complete. Your layout is ready to review.\" appears, the results view shows the sheets. Check the \"Validated\" mark, page through the sheets and export them as SVG or the whole result as JSON.",
      ],
      paragraphs: [
        "\"Start optimization\" always saves the order first, so the stored project is exactly what was calculated. A time limit of 0 lets the chosen profile's search finish on its own; a positive limit stops the whole calculation after that many seconds. \"Stop\" ends a calculation early and keeps the best valid layout found until then.",
      ],
    },
    {
      id: "projects",
      title: "3. Manage saved projects",
      paragraphs: [
        "Projects are stored in a database on this computer, one list per workspace. The \"Project\" card shows the project's name (if you leave it empty, the project ID is used), and above \"Manage projects\" its state: \"Saved\", \"Unsaved changes\" or \"Unsaved draft\" (never saved).",
        "\"Manage projects\" opens \"Saved projects\", the list of stored projects of this workspace, with the time of the last change and the number of pieces of each.",
      ],
      steps: [
        "Type in \"Search projects\" to find a project by name or ID; \"Sort by\" orders the list by \"Last modified\" or \"Project name\".",
        "Click \"Open\" to load a project. If the current project has unsaved changes, the application asks before it replaces them.",
        "Click \"Archive\" to move a finished project out of the active list; choose \"Archive\" under \"Show\" to see archived projects and \"Restore\" them.",
        "Tick several projects to archive or delete them together.",
      ],
      bullets: [
        "\"Delete\" asks for confirmation and then permanently deletes the project with all its calculation results. Inventory remnants are kept. This cannot be undone.",
        "\"Create copy\" under \"More project actions\" makes a new draft with the ID followed by \"-copy-\" and a time stamp; saving it never overwrites the original.",
        "Saving a project under the ID of another stored project asks \"Project … already exists. Replace its saved data?\" first.",
        "A stored project whose saved data cannot be read (damaged in the database file) is listed after the others by its ID, with the reason. It cannot be opened; \"Delete\" removes it.",
      ],
      figure: {
        topic: "projects",
        alt: "The saved projects dialog with a search field, the active and archived views and a list of stored projects with their open, archive and delete buttons.",
        caption: "Saved projects: search, sort, open, archive or delete.",
      },
    },
    {
      id: "editing",
      title: "4. Edit orders, change units and recover drafts",
      paragraphs: [
        "Every change to an order is made on a working copy; nothing is stored until you click \"Save\" or start a calculation. \"Undo edit\" and \"Redo edit\" go back and forward through the last 20 steps; a burst of typing in one field counts as one step. Opening, creating or importing another project starts a new history.",
        "\"Unit\" in the \"Project\" card changes the measurement unit of a nesting order (mm, µm or mil). \"Convert dimensions exactly\" recalculates every length so that the physical sizes stay the same; when a value cannot be expressed as a whole number in the new unit, the conversion is refused and nothing changes, so choose a finer unit. \"Keep numbers, reinterpret unit\" keeps every number and only changes what it means; use it only to correct a wrong unit. Box orders are always in millimetres.",
        "While a project has unsaved changes, the application keeps a recovery copy on this computer. If the window is closed before you save, the next start offers \"Recover an unsaved project?\" with the project's name and the time of the copy: \"Restore draft\" brings the work back as an unsaved draft, \"Discard recovery\" deletes the copy. Until you decide, the copy is not overwritten.",
      ],
    },
    {
      id: "rectangles",
      title: "5. Rectangular nesting",
      paragraphs: [
        "A rectangular order consists of stock sheet types and part types. \"Edit dataset\" opens the \"Dataset Editor\" with four sections: \"General\" (project ID, unit and \"Kerf / spacing\", the gap the saw or beam needs between parts), \"Stock\" (sheet size, available quantity, cost, margins, material and grain), \"Parts\" (the cut list) and \"Machine\" (cutting rules and timing).",
        "Each part quantity becomes that many pieces. A part is only placed on stock of the same material; leave the material empty when any material will do. A grain direction on both stock and part keeps the part aligned with the sheet's grain; \"Rotate\" allows quarter turns where the grain permits them.",
      ],
      bullets: [
        "\"Guillotine only\" accepts only layouts that can be cut by straight through-cuts from edge to edge, as on a panel saw.",
        "\"Common-line cutting\" credits edges that two parts share exactly in the cut length.",
        "\"Cut speed\" and \"Pierce time (ms)\" estimate the cutting time shown with the result; they do not change the layout.",
        "Under \"Material inventory\", \"Manage material stock\" keeps reusable remnants from earlier jobs. An order with ticked remnants cannot be started yet: each remnant counts as one more sheet type, and PackingSolver cannot reserve remnants, so untick them before you start. A result that used remnants offers \"Reserve remnants\", which takes them out of the inventory, and \"Release remnants\", which gives them back.",
        "Veltrix Refined works with one sheet type. An order with several sheet types is calculated with PackingSolver instead, which cannot use grain directions or guillotine-only cutting: such an order starts only without grain and without \"Guillotine only\", and the \"Dataset overview\" says so. To keep the grain, make one order per sheet type.",
      ],
    },
    {
      id: "polygons",
      title: "6. Polygon nesting and shape import",
      paragraphs: [
        "Choose \"Nesting\" and \"Polygons\" in the top bar. The polygon workspace nests parts with any outline of straight edges on rectangular sheets. The order view starts with the \"Polygon project review\" card: the number of part types, parts and stock types, the unit, the import warnings, and \"Ready to nest\" or \"Needs attention\" with the first thing to correct. \"Edit dataset\" in the \"Dataset\" card brings you back to this view.",
        "\"Contours and orientations\" shows each stock sheet and one card per part with its contour, \"Label\", \"Quantity\", number of vertices and size. Parts may be turned only by quarter turns: tick 0°, 90°, 180° and 270° under \"Allowed orientations\". Parts with holes are kept in the project but cannot be calculated. The \"Clearances\" card in the left panel sets the \"Kerf\", the distance between parts (\"Part to part\") and the distance to the sheet edges (\"Part to boundary\") in the project unit; \"Stock settings\" in the order view holds the sheet sizes, quantities and margins.",
        "To bring contours from a drawing, use the \"Import shapes\" card. Choose the file under \"Load geometry\" (.svg or .dxf, at most 8 MB; the file name sets the \"Format\": \"SVG polygons\" or \"DXF closed LWPOLYLINE\"), or paste the drawing's text into the field below. Enter the exact scale as \"Scale numerator\" and \"Scale denominator\": every drawing coordinate is multiplied by the numerator and divided by the denominator, so 1 and 1 keep the numbers and 1 and 10 turn tenths of a millimetre into millimetres. Then click \"Review geometry\".",
        "The review lists the number of normalized contours, the detected source unit and the exact scale, and each contour as a picture with its name in the drawing, its number of vertices and its warnings. Untick the contours you do not want and click \"Add … accepted\": each accepted contour becomes a part type named after it, with quantity 1 and all four quarter turns allowed. Unticked contours are not copied. The format, the scale, the source unit and the warnings stay in the project under \"Persisted import provenance\".",
        "\"Project JSON\" shows the whole order as a document: edit it and click \"Apply JSON\", or read a project file with \"Load JSON\" (at most 2 MB). Under \"Algorithm\" the \"Solve\" card offers \"Veltrix Refined\", \"PackingSolver\" and \"Deterministic baseline\", one quick placement pass that gives the same layout every time. The results view shows the figures of the layout with the mark of the independent validator and the largest reusable offcut, and one sheet at a time; zoom with \"−\", \"+\" and the percentage button, page through the sheets and click a part to see its type, orientation and position. \"Export SVG\" saves the shown sheet and \"Export JSON\" the whole result.",
      ],
      figure: {
        topic: "polygons",
        alt: "The polygon workspace's order view: the import card with a reviewed DXF drawing, two contours of which one is unticked, and beside it the stock sheet and the part cards with their contours, labels, quantities and allowed orientations.",
        caption: "Shape import: review the contours of a drawing and add the ones you accept as parts.",
      },
    },
    {
      id: "packing",
      title: "7. Prepare boxes and containers",
      paragraphs: [
        "Choose \"Packing\" in the top bar. The packing workspace loads rectangular boxes into rectangular containers. All dimensions are whole millimetres; weights are entered in kilograms and costs in cost units. The \"Dataset overview\" card counts the box types, box instances and container types, names the entrance and says \"Ready to pack\" or \"Needs attention\" with the first thing to correct.",
        "Under \"01 / Available space\", the \"Containers\" table lists the container types: ID, inner \"Length X\", \"Width Y\" and \"Height Z\", how many are \"Available\", the cost (\"Cost units\") and the load capacity (\"Capacity kg\"); \"Add container\" adds a row, up to 16 types. Under \"02 / Items to arrange\", the \"Boxes\" table lists the box types with \"ID / label\", dimensions, \"Quantity\" and \"Weight kg\"; \"Add box\" adds a row, up to 128 types. × removes a row; one row of each table always stays.",
        "\"Orientations\" opens the six ways a box may be turned: each letter sequence says which of the box's own dimensions lies along the container's X, Y and Z. XYZ is the box as entered; keep only XYZ and YXZ to keep a box upright. In the \"Constraints\" card, \"Entrance face\" chooses the side the container is loaded from: boxes are packed toward the opposite wall, so that free space stays at the door.",
        "In the \"Solve\" card choose \"Veltrix Refined\" or \"PackingSolver\", the profile and the time limit, and click \"Start optimization\"; \"Cancel safely\" stops a running calculation at its next safe point and keeps the best valid packing found.",
        "The results view shows the figures (\"Containers\", \"Cost units\", \"Volume used\", \"Free space at entrance\" and \"Boxes placed\") and one container at a time as a three-dimensional picture; \"Container\" and the arrows switch between containers. Choose \"3D\", \"Top\", \"Front\" or \"Side\" under \"View\", turn the 3D picture with \"Rotate\", and choose a height under \"Layers\" to show only the boxes whose base is at or below it. The highlighted floor at the entrance is the corridor that is guaranteed to stay free. Click a box, or pick it under \"Inspect box\", to see its position, orientation and support. \"Export result\" saves the result as JSON and \"Export plan SVG\" the loading plan.",
      ],
      figure: {
        topic: "packing",
        alt: "The box workspace's results view: the figures of the packing, the container, view and layer controls, and a container drawn in three dimensions with its boxes and the free corridor at the entrance.",
        caption: "A packed container in the 3D viewer, with the free corridor at the entrance.",
      },
    },
    {
      id: "support",
      title: "8. Support rules and their limits",
      paragraphs: [
        "\"Base support\" in the \"Constraints\" card decides how a box must stand. \"Full base · 100%\" requires the whole underside of every box to rest on the floor or on boxes below. \"Partial base · controlled overhang\" requires at least the \"Minimum supported area (%)\" of the underside to be supported (50 to 100; 80 when you choose the rule) and the box's centre strictly inside the support polygon. \"No base-support rule · geometric only\" only prevents overlaps; boxes may then stay above the floor without contact. The rules assume a uniform box weight and do not check loads passed on from boxes above.",
        "The viewer repeats the selected rule under the picture. Inspecting a box under a support rule shows the share of its base that is supported, whether it stands on the floor or its centre lies inside the support polygon, and whether it passes the selected support rule. To check a stack, choose its height under \"Layers\" and inspect the boxes of that layer.",
        "Both algorithms check the finished packing against the selected rule. PackingSolver does not keep to the rule during its search: its packing that fails the check is shown as \"Native inspection · validation failed\" with the failed checks under \"Validation details\", and it can be exported with \"Export result\" for inspection but not as a plan SVG. No additional supports are added to a packing.",
      ],
      warning:
        "The support check is geometric only: it does not certify package strength, stacking loads or transport safety. Do not load by a layout that fails the required support rule or that is shown for inspection only, and do not load any layout without a separate qualified assessment of load securing.",
      figure: {
        topic: "support",
        alt: "The box viewer under a partial base-support rule: the Constraints card with the minimum supported area, the layers up to one height shown, and the inspection of a stacked box with its supported share, its centre and the result of the rule.",
        caption: "Inspect a stacked box: its supported share of the base and whether it passes the selected support rule.",
      },
    },
    {
      id: "algorithms",
      title: "9. Algorithms, profiles and time limits",
      paragraphs: [
        "The \"Solve\" card sets how a calculation searches. \"Algorithm\" offers \"Veltrix Refined\", the application's own search, and \"PackingSolver\", a separate search engine that is used when it is installed; an option that cannot be used is marked \"unavailable\".",
        "\"Search profile\" sets the search effort: \"Quick\" for a first answer, \"Standard\" for everyday orders and \"Strong\" for the most thorough search. Profiles set search effort, not a hidden time limit: a stronger profile takes longer.",
        "\"Time limit (seconds)\" caps the whole calculation: 0 lets the profile's search finish, any value up to 86400 (one day) stops it after that time with the best valid result so far. Each algorithm of each workspace remembers its own limit. A calculation can also finish earlier when it has proved its result optimal.",
      ],
      bullets: [
        "\"Random seed\" (under \"Advanced settings\") fixes the random choices of the search: the same order, profile, seed and algorithm give the same result, so a plan can be reproduced. Try another seed to look for an alternative.",
        "For rectangles, the quick profile minimises material; the standard and strong profiles also aim for large reusable offcuts.",
        "PackingSolver does not support grain directions, guillotine-only cutting or inventory remnants. An order that needs grain or guillotine-only cutting must use Veltrix Refined, and so have one sheet type; inventory remnants cannot be used by either algorithm yet.",
        "A calculation reopened from the history may show another algorithm, for example \"Deterministic baseline\" or \"MaxRects BSSF\"; it is listed in the select so that its result can be shown.",
      ],
    },
    {
      id: "factory",
      title: "10. Generate samples with Random Factory",
      paragraphs: [
        "\"Random Factory\" in the \"Dataset\" card creates a sample order to try the application or to compare settings. Choose a preset (small, medium or large) and adjust the seed, the stock size, the number of part types, the quantity range and the part sizes; in the polygon workspace also the share of concave parts, and in the packing workspace the scenario, the box count and the number of distinct box types.",
        "The same seed and values always create the same order, so a colleague can reproduce it. Generation does not save anything and does not start a calculation: the order becomes an unsaved draft that you can review and edit like any other. If the current project has unsaved changes, the application asks before it replaces them.",
      ],
      figure: {
        topic: "factory",
        alt: "The Random Factory dialog with presets, the seed and the fields of the stock size, part types, quantities and part sizes.",
        caption: "Random Factory creates a repeatable sample order as an unsaved draft.",
      },
    },
    {
      id: "results",
      title: "11. Evaluate and inspect results",
      paragraphs: [
        "Every layout is checked by an independent validator against the order before it is shown as valid: positions inside the usable area, no overlaps, materials, grain, stock quantities and the recalculated figures. \"Validated\" marks a layout that passed; \"Primary optimum\" also means that the search has proved its main goal, the sheets and their cost, cannot be improved.",
        "The figures compare the result with what matters in production: sheets or containers used, material utilization, cost, waste area, cut length, common-line length, estimated cut time and the largest reusable offcut, which is also drawn on its sheet. \"Calculation settings\" above the result repeats the algorithm, profile, time limit, elapsed time and why the calculation stopped (for example \"Profile search finished\" or \"Time limit reached\").",
        "Page through the sheets with the sheet navigation, zoom with \"−\", \"+\" and the percentage button, and click a part to see its position. A result of a calculation that was stopped shows the best valid layout found; \"Stopped before a valid result was found.\" means there is none.",
      ],
    },
    {
      id: "history",
      title: "12. Calculation history and progress",
      steps: [
        "Click \"Calculation history\" in the left panel. The list shows the calculations of the current project; choose \"All projects\" under \"Show\" to see every calculation of the workspace.",
        "Each row shows the project and date, the algorithm and profile, the time limit and elapsed time, and the status with the reason it stopped.",
        "\"Open result\" shows a finished calculation again with the exact order it was calculated from; \"Follow calculation\" returns to one that is still running.",
        "\"Export JSON\" saves the stored result as a file; \"Stop\" ends a running calculation.",
      ],
      paragraphs: [
        "While a calculation is queued or running, the progress panel shows its state (\"Waiting for an available solver…\", \"Optimization in progress\", \"Stopping safely…\"), the evaluations so far and the time since it was submitted. A 3D packing calculation continues while another workspace is shown; in the rectangle and polygon workspaces the workspace buttons stay locked until the calculation ends or is stopped. When the application is started again, each workspace shows the last calculation it showed; a calculation that was still running when the window closed ends with \"Interrupted by service restart\"; start it again if you need its result.",
        "A very old calculation may have no saved input; it cannot be reopened, but its result can still be exported as JSON.",
      ],
      figure: {
        topic: "history",
        alt: "The calculation history dialog with one finished calculation: project and date, algorithm and profile, time limit and elapsed time, status and the actions to open or export the result.",
        caption: "The calculation history lists every calculation with its settings and status.",
      },
    },
    {
      id: "files",
      title: "13. Save, import and export",
      paragraphs: [
        "\"Save\" stores the order in the application's database; a calculation saves it as well. To move an order to another computer or keep a copy, use \"Export project\" under \"More project actions\": it writes the order as a JSON file. \"Import project\" reads such a file (at most 2 MiB), checks every field and opens it as an unsaved draft; a file that fails a check is refused with the reason and the current order stays as it was.",
        "Results are exported from the results view: \"Export JSON\" writes the whole result with every layout and figure; \"SVG\" or \"Export SVG\" draws the shown sheet with its parts; in the packing workspace \"Export result\" writes the JSON and \"Export plan SVG\" the loading plan. Files go to your Downloads folder; a file never overwrites an earlier one (a number is added to the name), and the notice under the heading says where it was saved.",
      ],
    },
    {
      id: "troubleshooting",
      title: "14. Troubleshooting and limitations",
      bullets: [
        "\"Solver offline\" in the top bar: the calculation service does not answer. The application keeps trying and reports \"Service reconnected automatically\" when it is back; calculations cannot be started meanwhile.",
        "\"Read-only: nothing can be saved\" in the top bar: the data directory or its nesting.db cannot be written, for example a backup on a read-only medium. Projects, calculations and remnants can be looked at, but saving fails; copy the data directory to a writable place to work with it.",
        "\"Start optimization\" stays disabled: read the message under the button or in the \"Dataset overview\"; it names the first problem, for example a part that fits no sheet or a missing stock sheet.",
        "\"Save cancelled; the existing project was kept.\": you declined to replace a stored project with the same ID. Change the project ID in the dataset editor or create a copy.",
        "A calculation finds no complete layout: check that the quantities of stock suffice, that parts fit within the margins, and that materials and grain directions of parts and stock match.",
        "PackingSolver is unavailable: an order with one sheet type and no ticked remnants can be calculated with Veltrix Refined; reduce an order with several sheet types to one.",
        "\"The saved recovery data could not be read.\": choose \"Discard recovery\" to enable draft recovery again.",
        "Polygon parts with holes, angles other than quarter turns, and common-line or guillotine rules for polygons are not supported.",
      ],
      paragraphs: [
        "If the interface stops with \"The interface needs to reload\", click \"Reload interface\": running calculations continue, and the last saved project and any recovery copy come back.",
      ],
    },
    {
      id: "keyboard",
      title: "15. Keyboard controls and the offline manual",
      paragraphs: [
        "Every control can be used with the keyboard. Tab moves to the next control and Shift+Tab to the previous one; Enter or Space activates the focused button, Space ticks or clears a check box and Enter follows a link. In a dialog the focus stays inside the dialog, and Escape closes it unless an operation is running; focus then returns to where it was. \"Skip to workspace\" at the start of the top bar jumps straight to the main area.",
        "Open this manual with \"Manual\" in the \"System\" card. Type in \"Search manual\" to show only the sections that contain your words, use the contents to jump to a section, \"Print manual\" to print it, and \"Close\" or Escape to return to your work.",
        "The same manual is also built as two standalone web pages, manual/en/index.html and manual/sk/index.html, with the stylesheet manual/manual.css and the pictures in manual/assets. The application carries them inside itself and does not install them as separate files: as a folder they exist only in the build folder of the application, under ui/dist/manual. Copied from there, the manual folder opens in any web browser without the application, for example on a computer in the workshop.",
      ],
    },
  ],
};
