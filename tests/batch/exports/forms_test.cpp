// The table of forms: each row in the place of its format, named once on
// the command line, and its writer making what the file is (the header
// and byte-order mark of CSV, NAME.ASC's final empty line).
#include "batch/exports/forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "converter/export_file.hpp"

namespace batch {
namespace {

TEST(Forms, EachRowIsItsFormatsAndNamedOnce) {
  std::set<std::string_view> names, extensions;
  for (const FormRow& row : Forms()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(&RowOf(row.format), &row);
    EXPECT_EQ(FormatNamed(row.name), row.format);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(extensions.insert(row.extension).second);
    ASSERT_NE(row.make, nullptr);
  }
  EXPECT_FALSE(FormatNamed("ASC"));
  EXPECT_FALSE(FormatNamed(""));
}

std::string Written(Format format, const FormSettings& settings) {
  const std::string record(128, 'A');
  const converter::AddressFields fields =
      converter::AddressRecordFields(record);
  std::unique_ptr<FormWriter> writer = RowOf(format).make(settings);
  std::string out;
  writer->Begin(&out);
  writer->Record(fields, {5, 7}, &out);
  writer->End(&out);
  return out;
}

TEST(Forms, EachWriterBeginsAndEndsItsFile) {
  const std::string asc = Written(Format::kAsc, {"B17", false, false, {}});
  EXPECT_EQ(asc.size(), converter::kExportLineLength + 2);
  EXPECT_EQ(asc.substr(asc.size() - 5), "|\r\n\r\n");

  const std::string csv = Written(Format::kCsv, {"B17", true, true, {}});
  EXPECT_EQ(
      csv.rfind(std::string(kUtf8Bom) + "code,key_record,address_record,name,",
                0),
      0u);
  EXPECT_NE(csv.find("\r\nB17,5,7,"), std::string::npos);

  const std::string jsonl = Written(Format::kJsonl, {"B17", false, false, {}});
  EXPECT_EQ(jsonl.rfind(R"({"code":"B17","record":5,"name":)", 0), 0u);
  EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'), 1);
}

}  // namespace
}  // namespace batch
