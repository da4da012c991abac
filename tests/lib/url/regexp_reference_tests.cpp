// The automaton against JavaScript itself: JavaScriptCore, the engine of the program's pages,
// answers the groups that regexp_reference.js generates (nested classes, "&&", "--", string
// disjunctions, property escapes and group names, with and without ignoreCase), and the automaton
// must refuse what it refuses and match what it matches. The answers on which V8 differs
// (regexp_reference_disputed.json, written by make_regexp_reference) are left out.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "javascript_core.hpp"
#include "url/pattern_matcher.hpp"
#include "url/pattern_parser.hpp"

namespace velun::url::detail {
namespace {

std::string read_file(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(RegexpReference, TheAutomatonAnswersAsJavaScriptDoes) {
  auto answers = url_test::run_in_javascript_core(read_file(VELUN_REGEXP_REFERENCE_SCRIPT));
  ASSERT_TRUE(answers) << answers.error().text;
  const auto reference = nlohmann::json::parse(*answers);
  const auto inputs = reference["inputs"].get<std::vector<std::string>>();
  const auto disputed_list = nlohmann::json::parse(read_file(VELUN_REGEXP_REFERENCE_DISPUTED));
  std::set<std::pair<std::string, std::string>> disputed;
  for (const auto& d : disputed_list) disputed.emplace(d[0], d[1]);

  int refused = 0, answered = 0;
  std::size_t disputed_seen = 0;
  for (const auto& c : reference["cases"]) {
    const auto flags = c["flags"].get<std::string>();
    const auto expression = c["expression"].get<std::string>();
    const auto expected = c["answer"].get<std::string>();
    if (disputed.contains({flags, expression})) {
      ++disputed_seen;
      continue;
    }
    SCOPED_TRACE("/" + expression + "/" + flags);

    const std::vector<Part> parts = {
        Part{PartType::regexp, expression, Modifier::none, "", "", ""}};
    auto matcher = ComponentMatcher::compile(parts, PatternOptions{"", "", flags == "vi"});
    if (expected == "E") {
      ++refused;
      EXPECT_FALSE(matcher) << "accepted where JavaScript refuses it";
      continue;
    }
    ++answered;
    ASSERT_TRUE(matcher) << matcher.error().text;
    ASSERT_EQ(expected.size(), inputs.size());
    std::string got;
    for (const auto& input : inputs) got += matcher->matches(input) ? '1' : '0';
    EXPECT_EQ(got, expected) << "one answer per input, in the order of regexp_reference.js";
  }
  EXPECT_EQ(disputed_seen, disputed.size()) << "regexp_reference.js changed: run "
                                               "make_regexp_reference";
  // Both kinds of question are asked.
  EXPECT_GT(refused, 50);
  EXPECT_GT(answered, 1000);
}

}  // namespace
}  // namespace velun::url::detail
