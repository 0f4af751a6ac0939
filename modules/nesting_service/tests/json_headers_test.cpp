// Compile check of the public JSON layer headers.
#include <gtest/gtest.h>

#include "nesting_service/json/json.hpp"
#include "nesting_service/types/nesting_project.hpp"

TEST(JsonHeaders, MarginsDescriptionListsKeysInOrder) {
  using M = nesting::json::Record<nesting::Margins>;
  EXPECT_EQ(M::N, 4u);
  EXPECT_EQ(M::lookup("top"), 2u);
  EXPECT_EQ(M::lookup("notes"), 4u);
}
