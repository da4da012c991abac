// The host parser: domains (through UTS #46), IPv4 in all its numeric forms, IPv6 and opaque
// hosts, each written out in its serialized form.
#pragma once

#include <string>
#include <string_view>

#include "url/url_record.hpp"

namespace velun::url::detail {

// Parses `input` as a host and writes its serialization to `out`. `opaque` is set for URLs whose
// scheme is not special.
Failure parse_host(std::string_view input, bool opaque, std::string& out);

// Domain to ASCII: UTS #46 processing, then the forbidden-code-point and empty checks.
Failure domain_to_ascii(std::string_view domain, bool be_strict, std::string& out);

}  // namespace velun::url::detail
