// Error lines on standard error: "velun: TEXT\n", each written whole with one write, so lines
// of threads reporting at once never interleave. Any thread; nothing is buffered or kept.
#pragma once

#include <string_view>

namespace velun {

void report_error(std::string_view text);

}  // namespace velun
