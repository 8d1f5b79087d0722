#pragma once

#include <string_view>

namespace terms_updates {

// True when `address` is an absolute http or https address with a host, the only kind the
// update window may hand to the browser. The address comes from the network: other schemes
// (file:, javascript:, a custom protocol handler) could start programs or read local files, so
// they are refused. The scheme is compared without regard to case; white space (Unicode's
// included), control characters (C0, DEL and C1) and bytes that are not UTF-8 are refused
// anywhere in the address.
bool is_web_address(std::string_view address);

}  // namespace terms_updates
