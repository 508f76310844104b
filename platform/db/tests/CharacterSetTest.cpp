// Columns in character sets of the engine's international module (GBK,
// WIN1252) through the embedded engine with the system's engine settings:
// made, written, searched and sorted through a connection, and the same
// bytes seen by isql-fb in a process of its own.
#include <stdio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/testing/TestDatabase.h"

namespace {

using ::testing::HasSubstr;

// Runs isql-fb with the system's engine settings on `database`, `script` as
// its input, bounded in time; gives its output and exit status.
struct ToolRun {
  int status;
  std::string output;
};

ToolRun Isql(const std::string& database, const std::string& script) {
  std::string input = database + ".sql";
  FILE* f = fopen(input.c_str(), "wb");
  if (!f) return {-1, "cannot write " + input};
  fwrite(script.data(), 1, script.size(), f);
  fclose(f);
  std::string command = "env FIREBIRD='" + TestDatabase::EngineFolder() +
                        "' timeout 60 isql-fb -q -u SYSDBA -p masterkey -i '" + input + "' '" + database +
                        "' 2>&1";
  ToolRun run{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, n);
  run.status = pclose(p);
  return run;
}

std::vector<std::string> Column(TDataSet& rows, int field) {
  std::vector<std::string> values;
  for (rows.First(); !rows.Eof(); rows.Next()) values.push_back(rows.Fields(field).AsString());
  return values;
}

struct CharsetCase {
  const char* charset;
  // Three texts in that character set's bytes, in the order of their bytes
  // (the default collations of both sets are binary).
  std::string sorted[3];
  // The one that goes in as a parameter (a client's text, code page 936 on
  // the way), and its UTF-8 form.
  int bound;
  const char* boundUtf8;
};

// 梨 (C0 E6), 苹果 (C6 BB B9 FB), 香蕉 (CF E3 BD B6) in code page 936; and
// cafe, Ärger, élan in Windows-1252.
const CharsetCase kCases[] = {
    {"GBK", {"\xC0\xE6", "\xC6\xBB\xB9\xFB", "\xCF\xE3\xBD\xB6"}, 1, "苹果"},
    {"WIN1252", {"cafe", "\xC4rger", "\xE9lan"}, 0, "cafe"},
};

std::string CreateTable(const CharsetCase& c) {
  return std::string("create table t (id integer, name varchar(20) character set ") + c.charset + ")";
}

class CharacterSetTest : public ::testing::TestWithParam<CharsetCase> {
 protected:
  void SetUp() override { db_.Configure(connection_); }

  // Inserts the `i`-th text with id i + 1: as a parameter when it is the
  // case's bound one, as a literal in the statement otherwise.
  void Insert(const CharsetCase& c, int i) {
    TParams params;
    params.CreateParam(ftInteger, "id", ptInput).SetValue(OleVariant(std::int32_t{i + 1}));
    if (i == c.bound) {
      params.CreateParam(ftString, "name", ptInput).SetValue(OleVariant::FromUtf8(c.boundUtf8));
      connection_.Execute("insert into t (id, name) values (:id, :name)", &params);
    } else {
      connection_.Execute("insert into t (id, name) values (:id, '" + c.sorted[i] + "')", &params);
    }
  }

  TestDatabase db_{TestDatabase::Schema::None};
  TSQLConnection connection_;
};

TEST_P(CharacterSetTest, TableMadeWrittenSearchedAndSortedThroughTheConnection) {
  const CharsetCase& c = GetParam();
  connection_.Execute(CreateTable(c), nullptr);
  for (int i : {2, 0, 1}) Insert(c, i);

  std::unique_ptr<TDataSet> rows;
  for (int i = 0; i < 3; ++i) {
    connection_.Execute("select id, name from t where name = '" + c.sorted[i] + "'", nullptr, &rows);
    ASSERT_EQ(rows->RecordCount(), 1) << i;
    EXPECT_EQ(rows->Fields(0).AsInteger(), i + 1);
    EXPECT_EQ(rows->Fields(1).AsString(), c.sorted[i]);
  }
  connection_.Execute("select name from t order by name desc", nullptr, &rows);
  EXPECT_EQ(Column(*rows, 0), (std::vector<std::string>{c.sorted[2], c.sorted[1], c.sorted[0]}));

  // A second process reads what the connection wrote, byte for byte.
  ToolRun run = Isql(db_.Path(), "set list on;\nselect '<' || name || '>' as v from t order by id;\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("<" + c.sorted[0] + ">\n\nV "));
  EXPECT_THAT(run.output, HasSubstr("<" + c.sorted[1] + ">\n\nV "));
  EXPECT_THAT(run.output, HasSubstr("<" + c.sorted[2] + ">\n"));
}

TEST_P(CharacterSetTest, TableMadeByIsqlServesTheConnection) {
  const CharsetCase& c = GetParam();
  ToolRun made = Isql(db_.Path(), CreateTable(c) + ";\ninsert into t values (3, '" + c.sorted[2] + "');\ncommit;\n");
  ASSERT_EQ(made.status, 0) << made.output;

  Insert(c, 0);
  Insert(c, 1);
  std::unique_ptr<TDataSet> rows;
  connection_.Execute("select name from t where name > '" + c.sorted[0] + "' order by name", nullptr, &rows);
  EXPECT_EQ(Column(*rows, 0), (std::vector<std::string>{c.sorted[1], c.sorted[2]}));
  EXPECT_EQ(connection_.Execute("delete from t where name = '" + c.sorted[2] + "'", nullptr), 1);
  connection_.Execute("select name from t order by name", nullptr, &rows);
  EXPECT_EQ(Column(*rows, 0), (std::vector<std::string>{c.sorted[0], c.sorted[1]}));
}

INSTANTIATE_TEST_SUITE_P(InternationalModule, CharacterSetTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.charset); });

// Run by the test below in a process of its own, whose engine root has no
// copy of the module: prints the error of a GBK column.
TEST(CharacterSetChild, DISABLED_PrintsTheErrorOfAGbkColumn) {
  TestDatabase db(TestDatabase::Schema::None);
  TSQLConnection connection;
  db.Configure(connection);
  try {
    connection.Execute("create table t (name varchar(10) character set GBK)", nullptr);
    printf("no error\n");
  } catch (const EDatabaseError& e) {
    printf("error: %s\n", e.what());
  }
}

TEST(CharacterSetNoteTest, RootWithoutTheModuleIsNamedInTheErrorWithWhatToDo) {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "quarv-nointl-XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  fs::copy_file(TestDatabase::EngineFolder() + "/firebird.conf", root + "/firebird.conf");
  std::string command = "env FIREBIRD='" + root + "' timeout 120 '" + fs::read_symlink("/proc/self/exe").string() +
                        "' --gtest_also_run_disabled_tests"
                        " --gtest_filter=CharacterSetChild.DISABLED_PrintsTheErrorOfAGbkColumn 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) output += buffer;
  int status = pclose(p);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, HasSubstr("CHARACTER SET GBK is not installed\nThe embedded engine runs with its settings in " +
                                root + ", which lacks"));
  EXPECT_THAT(output, HasSubstr("/intl/libfbintl.so to " + root + "/intl/libfbintl.so (a copy"));
}

}  // namespace
