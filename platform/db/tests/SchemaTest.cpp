// The system's schema file: the statements the library runs on it.
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.ExecScript(
        "insert into bgrou (gid, purview) values (1, x'0100000000000000');"
        "insert into bempl (uid, code, pwd, name, gid, valid) values ('7', 'admin', 'pw''1', '\xD5\xC5\xC8\xFD', 1, 1);"
        "insert into bempl (uid, code, pwd, name, gid, valid) values ('8', 'gone', 'pw', 'x', 1, 0);"
        "insert into bempl (uid, code, pwd, name, gid) values ('9', 'nogroup', 'pw', 'y', 5)");
  }
  // Builds the login select by concatenation, so code and pwd must be SQL literals with their
  // quotes and doubled inner quotes. The left join keeps a user whose group has no bgrou row.
  std::unique_ptr<TDataSet> Login(const char* code, const char* pwd) {
    return db_.Query(std::string("select b.purview, a.name from bempl a left join bgrou b on b.gid=a.gid "
                                 "where valid=1 and a.code=") + code + " and a.pwd=" + pwd);
  }
  // Default-constructed, unlike the other fixtures that pass Schema::None, so the bgrou and bempl
  // tables already exist when SetUp inserts into them.
  TestDatabase db_;
};

TEST_F(SchemaTest, LoginQueryGivesPurviewBlobAndName) {
  // 'pw''1' is the literal for the stored password pw'1.
  auto rows = Login("'admin'", "'pw''1'");
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_EQ(rows->Fields(0).DataType(), ftBlob);
  EXPECT_EQ(rows->Fields(0).AsBytes(), std::string("\x01\0\0\0\0\0\0\0", 8));
  // The name is compared as raw bytes, so the stored byte sequence must come back unchanged.
  EXPECT_EQ(rows->Fields(1).AsBytes(), "\xD5\xC5\xC8\xFD");
}

TEST_F(SchemaTest, LoginQueryFindsNoRowForInvalidOrWrongUsers) {
  EXPECT_EQ(Login("'admin'", "'pw'")->RecordCount(), 0);
  // The row for 'gone' has valid 0, so even its right password finds nothing.
  EXPECT_EQ(Login("'gone'", "'pw'")->RecordCount(), 0);
  // A group without a row: the user is found with a null purview.
  auto rows = Login("'nogroup'", "'pw'");
  ASSERT_EQ(rows->RecordCount(), 1);
  EXPECT_TRUE(rows->Fields(0).IsNull());
}

TEST_F(SchemaTest, PasswordChangeQueryFindsTheUserByUid) {
  auto rows = db_.Query("select uid, pwd from bempl where UID='7' and pwd='pw''1'");
  ASSERT_EQ(rows->RecordCount(), 1);
  // The select wrote uid in lower case; the field name comes back upper case.
  EXPECT_EQ(rows->Fields(0).FieldName(), "UID");
  EXPECT_EQ(rows->Fields(1).AsString(), "pw'1");
  // A login code is no uid: no row, and no conversion error either.
  EXPECT_EQ(db_.Query("select uid, pwd from bempl where UID='admin' and pwd='pw''1'")->RecordCount(), 0);
}

TEST_F(SchemaTest, ValidDefaultsToOne) {
  // User 9 was inserted without a valid column, so the column's default supplies 1.
  EXPECT_EQ(db_.Query("select valid from bempl where uid = '9'")->Fields(0).AsInteger(), 1);
}

}  // namespace
