// Box layout SVG: the exact document of the fixture layout, its structure
// (balanced elements, escaped texts, panels, scale, palette, entrance marks)
// and its refusal of layouts the independent validator rejects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_fixture.hpp"
#include "nesting_common/xml.hpp"
#include "packing_box/svg.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

using box_fixture::at;

// The search resumes one character after each hit, so overlapping matches would be counted as
// well.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Elements open and close in nesting order, attribute values are quoted
// without raw '<', and every '&' starts one of the five entities.
::testing::AssertionResult well_formed(const std::string& doc) {
  // Names of the elements still open, innermost last.
  std::vector<std::string> open;
  // The header has no increment: each branch moves `pos` itself, by one character in text or past
  // a whole tag.
  for (std::size_t pos = 0; pos < doc.size();) {
    if (doc[pos] == '&') {
      bool known = false;
      for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) known = known || doc.compare(pos, std::string(e).size(), e) == 0;
      if (!known) return ::testing::AssertionFailure() << "bare & at " << pos;
      // Only the ampersand is skipped; the rest of the entity then passes as ordinary text.
      ++pos;
      continue;
    }
    if (doc[pos] == '>') return ::testing::AssertionFailure() << "bare > at " << pos;
    if (doc[pos] != '<') {
      ++pos;
      continue;
    }
    std::size_t end = pos + 1;
    // Inside double quotes a '>' belongs to the attribute value and does not end the tag.
    bool quoted = false;
    while (end < doc.size() && (quoted || doc[end] != '>')) {
      if (doc[end] == '"') quoted = !quoted;
      if (quoted && doc[end] == '<') return ::testing::AssertionFailure() << "< inside attribute at " << end;
      ++end;
    }
    if (end == doc.size()) return ::testing::AssertionFailure() << "unterminated tag at " << pos;
    const std::string tag = doc.substr(pos + 1, end - pos - 1);
    if (tag.starts_with('/')) {
      // A closing tag must name the innermost open element; checking for an empty stack first
      // keeps back() valid.
      if (open.empty() || open.back() != tag.substr(1)) return ::testing::AssertionFailure() << "mismatched </" << tag;
      open.pop_back();
    } else if (!tag.ends_with('/')) {
      // Self-closing tags never reach the stack. For a tag without attributes, find returns npos
      // and substr keeps the whole name.
      open.push_back(tag.substr(0, tag.find(' ')));
    }
    pos = end + 1;
  }
  if (!open.empty()) return ::testing::AssertionFailure() << "unclosed <" << open.back() << ">";
  return ::testing::AssertionSuccess();
}

TEST(RenderBoxSvg, FixtureDocument) {
  const auto svg = render_box_svg(box_fixture::project(), box_fixture::valid_result());
  ASSERT_TRUE(svg.has_value()) << svg.error();
  const std::string stroke = R"( stroke="#334155" vector-effect="non-scaling-stroke">)";
  // The scale is 380 / 60, the drawing height over the container depth. That fragment uses the
  // raw-string delimiter x because its text contains )" and would otherwise end early. Copies are
  // numbered from 1 in titles but from 0 in the layout.
  const std::string expected =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 820 450">)"
      R"(<rect width="100%" height="100%" fill="#f6f8fc"/>)"
      "<desc>Partial-base support (at least 75% + center inside support polygon). Geometric check only; package "
      "strength, transferred loads and transport safety are not certified.</desc>"
      R"(<text x="30" y="30" font-family="sans-serif" font-size="16">Container 1 )"
      "\u2014 plan view (all layers)</text>"
      R"x(<g transform="translate(30,45) scale(6.333333333333333)">)x"
      R"(<rect width="100" height="60" fill="white" stroke="#475569" stroke-width="2" vector-effect="non-scaling-stroke"/>)"
      "<title> \u00B7 entrance +X</title>"
      R"(<rect x="0" y="0" width="40" height="30" fill="#50a3a2")" + stroke +
      "<title>Crate &lt;A&amp;B&gt;, copy 1, z=0</title></rect>"
      R"(<rect x="0" y="30" width="40" height="30" fill="#e8b86d")" + stroke +
      "<title>Crate &lt;A&amp;B&gt;, copy 2, z=0</title></rect>"
      R"(<rect x="40" y="0" width="30" height="40" fill="#8f92d7")" + stroke +
      "<title>Crate &lt;A&amp;B&gt;, copy 3, z=0</title></rect>"
      R"(<rect x="10" y="20" width="20" height="20" fill="#d48291")" + stroke +
      "<title>Tote, copy 1, z=20</title></rect>"
      R"(<rect x="45" y="5" width="20" height="20" fill="#80ad73")" + stroke +
      "<title>Tote, copy 2, z=20</title></rect>"
      R"(<line x1="100" y1="0" x2="100" y2="60" stroke="#c47710" stroke-width="4" vector-effect="non-scaling-stroke"/>)"
      "</g>"
      R"(<text x="30" y="440" font-family="sans-serif" font-size="13">)"
      " \u00B7 entrance +X</text></svg>";
  EXPECT_EQ(*svg, expected);
  EXPECT_TRUE(well_formed(*svg));
}

TEST(RenderBoxSvg, HigherTopsAreDrawnLaterAndEqualTopsKeepLayoutOrder) {
  // Shuffles the fixture's placements so that drawing order can no longer match layout order by
  // accident.
  BoxResult r = box_fixture::valid_result();
  auto& placements = r.containers[0].placements;
  // Layout order: tote 1, tote 0, crate 2, crate 0, crate 1.
  placements = {placements[4], placements[3], placements[2], placements[0], placements[1]};
  const auto svg = render_box_svg(box_fixture::project(), r);
  ASSERT_TRUE(svg.has_value()) << svg.error();
  // Crates have the lower tops and come first. Within each group the layout order stays: crates 2,
  // 0, 1, then totes 1, 0, shown as copies 3, 1, 2 and 2, 1. An unstable sort could break this.
  const std::vector<std::string> order = {"Crate &lt;A&amp;B&gt;, copy 3,", "Crate &lt;A&amp;B&gt;, copy 1,",
                                          "Crate &lt;A&amp;B&gt;, copy 2,", "Tote, copy 2,", "Tote, copy 1,"};
  std::size_t last = 0;
  for (const std::string& title : order) {
    const std::size_t at_pos = svg->find(title);
    ASSERT_NE(at_pos, std::string::npos) << title;
    // Each title must lie after the previous one, so document order, and with it what is painted
    // on top, is checked.
    EXPECT_GT(at_pos, last) << title;
    last = at_pos;
  }
  // Colours follow drawing order, not layout order: crate copy 3 sits third in the layout but is
  // drawn first and takes the first colour.
  EXPECT_NE(svg->find(R"(fill="#50a3a2" stroke="#334155" vector-effect="non-scaling-stroke"><title>Crate &lt;A&amp;B&gt;, copy 3)"),
            std::string::npos);
}

// A project of one box type 10x10x10 (quantity n, label as given) and one
// container type, with every box on the floor in a row, one container per
// entry of `per_container`.
struct Row {
  // Kept together because the renderer checks the result against its project.
  BoxProject project;
  BoxResult result;
};
// Boxes are 10 wide, so a container needs a length of at least 10 times its entry for the layout
// to be valid. Callers assert validity before rendering.
Row row_layout(Dimensions container, std::vector<std::uint64_t> per_container, std::string label = "Box",
               std::optional<EntranceFace> entrance = std::nullopt) {
  std::uint64_t total = 0;
  for (const std::uint64_t n : per_container) total += n;
  Row row;
  BoxProject& p = row.project;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "row";
  p.entrance = entrance;
  p.support = SupportFullBase{};
  p.items = {box_fixture::item("b", std::move(label), {10, 10, 10}, total, 0, {BoxOrientation::Xyz})};
  p.containers = {box_fixture::container("c", container, per_container.size())};
  std::vector<PackedContainer> containers;
  // Runs on across containers, so each copy of the item is placed exactly once.
  std::uint64_t copy = 0;
  for (std::size_t c = 0; c < per_container.size(); ++c) {
    PackedContainer pc{"c", c, {}};
    for (std::uint64_t k = 0; k < per_container[c]; ++k) {
      // Boxes touch but do not overlap, and `k` restarts with each container, so every row begins
      // at x = 0.
      pc.placements.push_back(at("b", copy++, BoxOrientation::Xyz, 10 * k, 0, 0));
    }
    containers.push_back(std::move(pc));
  }
  // Builds the result with its validation report, which the callers then read.
  row.result = finalize_box_layout(p, std::move(containers), {}, "extreme_points");
  return row;
}

TEST(RenderBoxSvg, PanelsStackVertically) {
  const Row row = row_layout({100, 100, 10}, {1, 1, 1});
  ASSERT_TRUE(row.result.validation.valid);
  const auto svg = render_box_svg(row.project, row.result);
  ASSERT_TRUE(svg.has_value()) << svg.error();
  // Each panel is 450 high, so three give 1350, and headings and drawings repeat at that step: 30,
  // 480, 930 and 45, 495, 945.
  EXPECT_NE(svg->find(R"(viewBox="0 0 820 1350")"), std::string::npos);
  for (const char* fragment : {R"(y="30" font-family="sans-serif" font-size="16">Container 1 )",
                            R"(y="480" font-family="sans-serif" font-size="16">Container 2 )",
                            R"(y="930" font-family="sans-serif" font-size="16">Container 3 )",
                            "translate(30,45) scale(3.8)", "translate(30,495) scale(3.8)",
                            "translate(30,945) scale(3.8)", R"(<text x="30" y="1340" font-family="sans-serif" font-size="13"></text>)"}) {
    EXPECT_NE(svg->find(fragment), std::string::npos) << fragment;
  }
  // No entrance: no panel tooltip and no entrance line.
  EXPECT_EQ(svg->find("<line"), std::string::npos);
  // One tooltip per box. An entrance would add a title to the panel as well.
  EXPECT_EQ(count(*svg, "<title>"), 3U);
  EXPECT_TRUE(well_formed(*svg));
}

TEST(RenderBoxSvg, ScaleIsTheShortestExactDecimal) {
  struct Case {
    Dimensions container;
    const char* scale;
  };
  // The depth decides in these cases: 380 / 800 = 0.475, 380 / 20000 = 0.019 and 380 / 10 = 38.
  // The closing parenthesis in the search text rules out extra digits or a trailing ".0".
  for (const Case& c : {Case{{1200, 800, 10}, "scale(0.475)"}, Case{{380, 380, 10}, "scale(1)"},
                        Case{{20000, 20000, 10}, "scale(0.019)"}, Case{{10, 10, 10}, "scale(38)"}}) {
    const Row row = row_layout(c.container, {1});
    ASSERT_TRUE(row.result.validation.valid);
    const auto svg = render_box_svg(row.project, row.result);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_NE(svg->find(c.scale), std::string::npos) << c.scale << " in " << *svg;
  }
}

TEST(RenderBoxSvg, SixthBoxReusesTheFirstColourAndEveryBoxIsDrawn) {
  const Row row = row_layout({100, 10, 10}, {6}, "A&B <1>");
  ASSERT_TRUE(row.result.validation.valid);
  const auto svg = render_box_svg(row.project, row.result);
  ASSERT_TRUE(svg.has_value()) << svg.error();
  // This stroke colour is used for boxes alone; the container outline has another, so the count
  // equals the boxes drawn.
  EXPECT_EQ(count(*svg, R"(stroke="#334155")"), 6U);
  // The palette has five colours, so boxes 1 and 6 share the first.
  EXPECT_EQ(count(*svg, R"(fill="#50a3a2")"), 2U);
  EXPECT_NE(svg->find(R"(<rect x="50" y="0" width="10" height="10" fill="#50a3a2")"), std::string::npos);
  EXPECT_NE(svg->find("<title>A&amp;B &lt;1&gt;, copy 6, z=0</title>"), std::string::npos);
  EXPECT_TRUE(well_formed(*svg));
}

TEST(RenderBoxSvg, EntranceLineAlongEachFace) {
  struct Case {
    EntranceFace face;
    const char* line;
    const char* label;
  };
  // The plan does not flip the y axis: YMin is the line at y = 0 and YMax the one at the depth,
  // 50.
  const Case cases[] = {
      {EntranceFace::XMax, R"(<line x1="100" y1="0" x2="100" y2="50")", "+X"},
      {EntranceFace::XMin, R"(<line x1="0" y1="0" x2="0" y2="50")", "-X"},
      {EntranceFace::YMax, R"(<line x1="0" y1="50" x2="100" y2="50")", "+Y"},
      {EntranceFace::YMin, R"(<line x1="0" y1="0" x2="100" y2="0")", "-Y"},
  };
  for (const Case& c : cases) {
    Row row = row_layout({100, 50, 10}, {2}, "Box", c.face);
    ASSERT_TRUE(row.result.validation.valid) << ::testing::PrintToString(row.result.validation.errors);
    const auto svg = render_box_svg(row.project, row.result);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_NE(svg->find(c.line), std::string::npos) << c.label;
    const std::string caption = std::string(" \u00B7 entrance ") + c.label;
    EXPECT_NE(svg->find("<title>" + caption + "</title>"), std::string::npos) << c.label;
    // Font size 13 singles out the footer, since the heading uses 16. The same caption must appear
    // in the panel tooltip and here.
    EXPECT_NE(svg->find(R"(font-size="13">)" + caption + "</text>"), std::string::npos) << c.label;
  }
}

TEST(RenderBoxSvg, AllUnplacedGivesBackgroundAndDescriptionOnly) {
  BoxProject p = box_fixture::project();
  p.entrance.reset();
  p.support = SupportNone{};
  // All five copies are listed as unplaced, three crates and two totes, so none is missing from
  // the result.
  const BoxResult r = finalize_box_layout(
      p, {}, {{"crate", 0}, {"crate", 1}, {"crate", 2}, {"tote", 0}, {"tote", 1}}, "extreme_points");
  const auto svg = render_box_svg(p, r);
  ASSERT_TRUE(svg.has_value()) << svg.error();
  // With no containers the drawing keeps the height of one panel, 450, and has neither heading nor
  // footer text.
  EXPECT_EQ(*svg,
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 820 450"><rect width="100%" height="100%" fill="#f6f8fc"/>)"
            "<desc>No base-support requirement (geometric packing only). Geometric check only; package strength, "
            "transferred loads and transport safety are not certified.</desc></svg>");
}

TEST(RenderBoxSvg, RefusesWhatTheValidatorRejectsWhateverTheStoredReportSays) {
  BoxResult r = box_fixture::valid_result();
  // Crate 2 reaches up to z = 20, so a tote starting at 10 shares volume with it.
  r.containers[0].placements[4].origin.z = 10;  // sunk into crate 2
  ASSERT_TRUE(r.validation.valid);             // the stored report is stale
  const auto overlap = render_box_svg(box_fixture::project(), r);
  ASSERT_FALSE(overlap.has_value());
  EXPECT_EQ(overlap.error(), "Positive-volume overlap");

  BoxResult joined = box_fixture::valid_result();
  // Two separate faults show that the validator's messages are joined with "; " in their report
  // order.
  joined.project_id = "other";
  joined.complete = false;
  const auto refused = render_box_svg(box_fixture::project(), joined);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Result provenance/version mismatch; Incorrect completion flag");
}

TEST(EscapeBoxSvgText, ReplacesTheFiveMarkupCharactersOnce) {
  // An ampersand that already begins an entity is escaped again, so text must pass through here
  // exactly once.
  EXPECT_EQ(escape_xml(R"(a&b<c>"d"'e' &amp;)"), "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos; &amp;amp;");
  // The multi-byte middle dot and the leading space come through unchanged.
  EXPECT_EQ(escape_xml(" \u00B7 entrance +X"), " \u00B7 entrance +X");
}

}  // namespace
}  // namespace nesting
