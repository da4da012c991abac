/*
 * Checks compare_versions, a loose ordering that never fails. Per the table, pieces split at dots,
 * '-' and '+', a piece that is not all digits or overflows 64 bits counts as 0, pieces after the
 * third are ignored, and with equal values fewer pieces come first: "1.2" is below "1.2.0".
 */
#include "semver/compare_versions.hpp"

#include <gtest/gtest.h>

namespace velun::semver {
namespace {

constexpr auto kLess = std::strong_ordering::less;
constexpr auto kEqual = std::strong_ordering::equal;
constexpr auto kGreater = std::strong_ordering::greater;

TEST(CompareVersions, LooseOrder) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", kEqual},
      {"1.2", "1.2.0", kLess},
      {"1.2.3-beta", "1.2.3", kEqual},
      {"1.2.3+7", "1.2.3", kEqual},
      {"1.2.3.9", "1.2.3", kEqual},
      {"0.10.0", "0.9.9", kGreater},
      {"0.7.1", "0.7.0", kGreater},
      {"v1.0.0", "0.0.0", kEqual},
      {"v1.0.0", "0.0.1", kLess},
      {"", "0", kEqual},  // one empty piece against one piece of value 0
      {"", "0.0", kLess},
      {"1.", "1.0", kEqual},
      {"1..2", "1.0.2", kEqual},
      {"18446744073709551615.0.0", "1.0.0", kGreater},
      {"18446744073709551616.0.0", "0.0.0", kEqual},  // too large for 64 bits: 0
      {"1.2-3", "1.2.3", kEqual},
      {"1.2+3", "1.2.3", kEqual},
      {"1.2.3a", "1.2.0", kEqual},
      {" 1.2.3", "0.2.3", kEqual},
      {"1.2.3-4.5", "1.2.3", kEqual},
      {"2", "1.9.9", kGreater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + std::string(c.a) + "\" vs \"" + std::string(c.b) + "\"");
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    // Each row is checked both ways, so the order must be antisymmetric: less one way means
    // greater the other.
    const auto reverse = c.order == kLess ? kGreater : c.order == kGreater ? kLess : kEqual;
    EXPECT_EQ(compare_versions(c.b, c.a), reverse);
  }
}

}  // namespace
}  // namespace velun::semver
