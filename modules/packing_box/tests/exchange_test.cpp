// The box exchange files: the order as items.csv and bins.csv, and the
// executable's certificate read back against the shared small order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "box_fixture.hpp"
#include "packing_box/exchange.hpp"

namespace nesting {
namespace {

using box_fixture::project;

// The layout texts below are joined from these strings when the program starts. Within one source
// file that happens in order of definition, so the header and the truck row must stay above the
// texts that use them.
const std::string kHeader = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION\n";
// Group 0 with one copy of container type 0. The comma at the end matters: it makes the empty
// rotation the eleventh field, and a row with only ten is refused as malformed.
const std::string kTruck = "BIN,0,1,0,0,0,0,100,60,50,\n";

// The fixture's hand-made layout as a certificate.
const std::string kWholeLayout = kHeader + kTruck +
                                 "ITEM,0,1,0,0,0,0,40,30,20,XYZ\n"
                                 "ITEM,0,1,0,0,30,0,40,30,20,XYZ\n"
                                 "ITEM,0,1,0,40,0,0,30,40,20,YXZ\n"
                                 "ITEM,1,1,0,10,20,20,20,20,10,XYZ\n"
                                 "ITEM,1,1,0,45,5,20,20,20,10,XYZ\n";

TEST(BoxExchangeFiles, WriteTheOrderAsTheExecutableReadsIt) {
  BoxProject p = project();
  // Allows two turns whose columns are not neighbours, so the row 1,0,0,1,0,0 shows that the flags
  // follow the order of the header.
  p.items[1].orientations = {BoxOrientation::Xyz, BoxOrientation::Yzx};
  auto files = write_packingsolver_box_csv(p);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->items,
            "X,Y,Z,COPIES,COPIES_MIN,WEIGHT,ROTATION_XYZ,ROTATION_YXZ,ROTATION_ZYX,ROTATION_YZX,ROTATION_XZY,"
            "ROTATION_ZXY\n"
            "40,30,20,3,3,1000,1,1,0,0,0,0\n"
            "20,20,10,2,2,500,1,0,0,1,0,0\n");
  EXPECT_EQ(files->bins, "X,Y,Z,COPIES,COST,MAXIMUM_WEIGHT\n100,60,50,2,5000000,10000\n");
  auto allowance = certificate_byte_allowance(p);
  ASSERT_TRUE(allowance);
  // 512 bytes for each of the 3 + 2 copies and 1024 on top, 3584 in all. The import refuses a
  // longer text.
  EXPECT_EQ(*allowance, 5u * 512 + 1024);
}

TEST(BoxCertificateImport, RebuildsTheLayoutAndChecksIt) {
  auto result = import_packingsolver_box_certificate(project(), kWholeLayout);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->algorithm, "packingsolver_box");
  EXPECT_TRUE(result->complete);
  // The rows carry type numbers and no copy numbers, so the import has to restore both ids and
  // copy indices to equal the hand-made layout.
  EXPECT_EQ(result->containers, box_fixture::containers());
  EXPECT_TRUE(result->validation.valid);

  // Lenient reading: spaces, "+", CR LF and blank lines.
  std::string lenient = "TYPE,ID,COPIES,BIN,X,Y,Z,LX,LY,LZ,ROTATION  \r\n\r\n" + kTruck +
                        "ITEM, +0 ,1,0,0,0,0,40,30,20,XYZ\r\n";
  auto partial = import_packingsolver_box_certificate(project(), lenient);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_FALSE(partial->complete);
  // One of the five copies is placed. A certificate that leaves copies out is accepted and
  // reported as incomplete.
  EXPECT_EQ(partial->unplaced.size(), 4u);

  // Groups expand in key order and share their item rows.
  BoxProject two = project();
  two.items[0].quantity = 4;
  // Group 7 stands for two identical trucks and group 3 for one. An item row repeats its group's
  // copy count, so the first one places one crate in each of the two trucks.
  auto grouped = import_packingsolver_box_certificate(
      two, kHeader + "BIN,0,2,7,0,0,0,100,60,50,\nBIN,0,1,3,0,0,0,100,60,50,\n"
                     "ITEM,0,2,7,0,0,0,40,30,20,XYZ\nITEM,0,1,3,0,0,0,40,30,20,XYZ\n");
  ASSERT_FALSE(grouped);  // three trucks wanted, two exist
  EXPECT_EQ(grouped.error(), "Container availability exceeded");
  two.containers[0].quantity = 3;
  grouped = import_packingsolver_box_certificate(
      two, kHeader + "BIN,0,2,7,0,0,0,100,60,50,\nBIN,0,1,3,0,0,0,100,60,50,\n"
                     "ITEM,0,2,7,0,0,0,40,30,20,XYZ\nITEM,0,1,3,0,0,0,40,30,20,XYZ\n");
  ASSERT_TRUE(grouped) << grouped.error();
  ASSERT_EQ(grouped->containers.size(), 3u);
  // Group 3 comes second in the text but is expanded first, so its truck gets crate 0. The two
  // trucks of group 7 follow with crates 1 and 2.
  EXPECT_EQ(grouped->containers[0].placements[0].item, (ItemRef{"crate", 0}));  // group 3 first
  EXPECT_EQ(grouped->containers[2].copy_index, 2u);
  EXPECT_EQ(grouped->containers[2].placements[0].item, (ItemRef{"crate", 2}));

  // Support failures are reported, not refused: a tote in the air.
  auto floating = import_packingsolver_box_certificate(project(), kHeader + kTruck + "ITEM,1,1,0,0,0,30,20,20,10,XYZ\n");
  ASSERT_TRUE(floating) << floating.error();
  EXPECT_FALSE(floating->validation.valid);
}

// Gives each row its own group number, so the rows are not refused as a repeated group. Eleven
// rows also stay well below the byte allowance, which leaves the row limit as the rule that is
// hit.
std::string many_bins(int n) {
  std::string text = kHeader;
  for (int k = 0; k < n; ++k) text += "\n  \nBIN,0,1," + std::to_string(k) + ",0,0,0,100,60,50,\n";  // blanks do not count
  return text;
}

// Several texts break more than one rule, and the expected message fixes which check speaks first.
// Four crates at one spot overlap, but the order has only three, so the quantity is reported. Two
// at one spot are within the quantity and reach the overlap check. Six exceed the five copies of
// the whole order and are refused by the total.
TEST(BoxCertificateImport, RefusesTheFirstBrokenRule) {
  const std::string item0 = "ITEM,0,1,0,0,0,0,40,30,20,XYZ\n";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Unsupported PackingSolver certificate header"},
      {"type,id,copies,bin,x,y,z,lx,ly,lz,rotation\n", "Unsupported PackingSolver certificate header"},
      {kHeader + kTruck + "ITEM,0,1,0,0,0,0,40,30,20\n", "Malformed certificate row"},
      {kHeader + kTruck + "ITEM,0,1,0,-1,0,0,40,30,20,XYZ\n", "Expected a nonnegative integer in external certificate"},
      {kHeader + kTruck + "ITEM,0,1,0,7.0,0,0,40,30,20,XYZ\n", "Expected a nonnegative integer in external certificate"},
      {kHeader + kTruck + "ITEM,0,0,0,0,0,0,40,30,20,XYZ\n", "Certificate copies exceed requested box quantities"},
      {kHeader + kTruck + "ITEM,0,1,0,0,0,0,40,30,20,xyz\n", "Unknown external rotation"},
      {kHeader + kTruck + "ITEM,2,1,0,0,0,0,40,30,20,XYZ\n", "Unknown external item type"},
      {kHeader + kTruck + "ITEM,0,1,0,0,0,0,20,30,40,ZYX\n", "External orientation/dimensions mismatch"},
      {kHeader + kTruck + "ITEM,0,1,0,0,0,0,30,40,20,XYZ\n", "External orientation/dimensions mismatch"},
      {kHeader + item0 + kTruck, "Item references missing bin group"},
      {kHeader + "BIN,0,2,0,0,0,0,100,60,50,\n" + item0, "Inconsistent group copy count"},
      {kHeader + "BIN,1,1,0,0,0,0,100,60,50,\n", "Unknown external container type"},
      {kHeader + "BIN,0,1,0,1,0,0,100,60,50,\n", "External container mismatch"},
      {kHeader + "BIN,0,3,0,0,0,0,100,60,50,\n", "External container mismatch"},
      {kHeader + kTruck + kTruck, "External container mismatch"},
      {kHeader + "SHELF,0,1,0,0,0,0,100,60,50,\n", "Unsupported certificate row type"},
      {kHeader + kTruck, "External certificate contains an empty container group"},
      {kHeader + kTruck + item0 + item0 + item0 + item0, "Item quantity exceeded"},
      {kHeader + kTruck + item0 + "ITEM,0,1,0,0,0,0,40,30,20,XYZ\n", "External packing rejected: "},
      {kHeader + kTruck + item0 + item0 + item0 + item0 + item0 + item0,
       "Certificate items exceed requested box quantities"},
      {many_bins(11), "Too many certificate rows"},  // more than twice the five copies
      {kHeader + kTruck + "ITEM,0,5,0,0,0,0,40,30,20,XYZ\n", "Inconsistent group copy count"},
  };
  for (const Case& c : cases) {
    auto result = import_packingsolver_box_certificate(project(), c.text);
    ASSERT_FALSE(result) << c.text;
    // Compares only the beginning, because the message for a rejected packing goes on with details
    // after the colon.
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.text << "\n" << result.error();
  }
  // Only the header: nothing placed, every copy unplaced.
  auto header_only = import_packingsolver_box_certificate(project(), kHeader);
  ASSERT_TRUE(header_only) << header_only.error();
  EXPECT_TRUE(header_only->containers.empty());
  // The order's three crates and two totes are all listed as unplaced.
  EXPECT_EQ(header_only->unplaced.size(), 5u);
  // Longer than the order's allowance.
  auto long_text = import_packingsolver_box_certificate(project(), kHeader + std::string(5000, ' '));
  // The added text is only spaces, which the reader otherwise tolerates. They still count towards
  // the length, and 5000 is more than the 3584 bytes allowed.
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "External certificate exceeds the order's byte allowance");
}

}  // namespace
}  // namespace nesting
