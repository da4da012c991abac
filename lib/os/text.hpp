// UTF-8 checks and the lossy conversion used wherever raw bytes become text.
#pragma once

#include <string>
#include <string_view>

namespace velun::os {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart (as WHATWG decoders do).
std::string utf8_lossy(std::string_view bytes);
// Unicode white space removed at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velun::os
