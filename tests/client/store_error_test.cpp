/*
 * Checks that StoreError keeps the kind, the numeric code and the message it was built with. A
 * Sqlite error carries the code it was given; a Conversion error reports code 0.
 */
#include "client/store_error.hpp"

#include <gtest/gtest.h>

namespace corvellan::client {
namespace {

TEST(StoreError, CarriesKindCodeAndText) {
  const StoreError sqlite = StoreError::sqlite(1555, "UNIQUE constraint failed: vaults.id");
  EXPECT_EQ(sqlite.kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(sqlite.code(), 1555);
  EXPECT_STREQ(sqlite.what(), "UNIQUE constraint failed: vaults.id");

  const StoreError conversion = StoreError::conversion("column id: not a UUID");
  EXPECT_EQ(conversion.kind(), StoreError::Kind::Conversion);
  EXPECT_EQ(conversion.code(), 0);
  EXPECT_EQ(conversion.message(), "column id: not a UUID");
}

}  // namespace
}  // namespace corvellan::client
