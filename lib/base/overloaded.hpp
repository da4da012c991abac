// One visitor from several lambdas, for std::visit: Overloaded{[](const A&) {...}, ...}.
#pragma once

namespace velun {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace velun
