/*
 * Checks `read_control_request` against a table of one-line JSON requests and against the general
 * JSON reader. Each table row gives a line with the kind and argument it must yield. The rows
 * cover which request wins when several appear, duplicate members where the last one counts, null
 * or object values that cancel earlier text, and members nested below the top level that are
 * ignored. A second test requires every line that is not JSON to fail with exactly the general
 * reader's error text.
 */
#include "channel/control_request.hpp"

#include <gtest/gtest.h>

#include "common/json_text.hpp"

namespace velun {
namespace {

using Kind = ControlRequest::Kind;
using namespace std::string_view_literals;

struct ReadCase {
  const char* name;
  std::string_view line;
  Kind kind;
  // Rows that expect no argument leave this out and compare against the empty string.
  const char* argument = "";
};
// Lets gtest show a failing row by its name instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ReadsTheMembersOfTheTopLevelObject) {
  const auto request = read_control_request(GetParam().line);
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_EQ(request->kind, GetParam().kind);
  EXPECT_EQ(request->argument, GetParam().argument);
}

// The lambda names each instance after its row, so row names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadTable,
    ::testing::Values(
        ReadCase{"InfoWinsOverEveryOther",
                 R"({"raise": true, "open": "/a", "update": "state", "info": true})", Kind::Info},
        ReadCase{"UpdateBeforeOpen", R"({"open": "/a", "update": "check"})", Kind::Update, "check"},
        ReadCase{"EscapedName", R"({"r\u0061ise": true})", Kind::Raise},
        ReadCase{"LastOfTwiceGivenCounts", R"({"info": true, "info": false})", Kind::None},
        ReadCase{"LaterTrueCounts", R"({"raise": false, "raise": true})", Kind::Raise},
        ReadCase{"TextForgottenByLaterNull", R"({"update": "state", "update": null, "open": "/b"})",
                 Kind::Open, "/b"},
        ReadCase{"ObjectValueForgetsText", R"({"open": "/a", "open": {"open": "/c"}})", Kind::None},
        ReadCase{"NestedMembersDoNotCount",
                 R"({"x": {"raise": true, "info": true}, "y": [{"open": "/a"}], "z": ["info"]})",
                 Kind::None},
        ReadCase{"ArrayHoldingARequest", R"([{"raise": true}])", Kind::None},
        ReadCase{"TextNamingAMember", R"("raise")", Kind::None},
        ReadCase{"NumberValue", R"({"info": 1, "raise": 1.5, "open": 7})", Kind::None},
        ReadCase{"EmptyText", R"({"open": ""})", Kind::Open, ""},
        ReadCase{"EscapesInText", R"({"open": "a\"b\u00e9"})", Kind::Open, "a\"b\xc3\xa9"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A line that is not JSON is described as the general reader describes it.
TEST(ReadControlRequest, FaultsAreTheGeneralReadersWords) {
  // The `sv` literals keep bytes after an embedded NUL, which a plain C string would cut off.
  for (const std::string_view line :
       {""sv, "hello"sv, R"({"raise": true} x)"sv, R"({"raise": tru)"sv, "[1,]"sv,
        R"({"n": 1e999})"sv, "{\"raise\": true}\0"sv, "{\"raise\": \0true}"sv,
        "{\"open\": \"a\0b\"}"sv, "\0{}"sv}) {
    const auto request = read_control_request(line);
    const auto tree = parse_json_text(line);
    // Guards the table itself: a line that parsed here would make the comparison below
    // meaningless.
    ASSERT_FALSE(tree) << "a bad line in the table reads as JSON";
    ASSERT_FALSE(request) << "read: " << line;
    EXPECT_EQ(request.error().text, tree.error().text);
  }
}

}  // namespace
}  // namespace velun
