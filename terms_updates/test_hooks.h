#pragma once

// Settings for the test suite only. The program never calls these: it always asks
// UPDATE_CHECK_URL, verifies the service's certificate against the system's certificate store
// and opens download addresses with the system's browser.

#include <filesystem>
#include <functional>
#include <string>

namespace terms_updates {

// The address call_update_url asks instead of UPDATE_CHECK_URL; an empty text restores it.
void set_update_url_for_tests(std::string url);

// A PEM file of CA certificates that replaces the system's store when the update service's
// certificate is verified (a test server's own CA); an empty path restores the system's store.
// Verification itself stays on.
void set_ca_file_for_tests(std::filesystem::path ca_file);

// Replaces the browser opener of "Download New Version"; an empty function restores
// platform::open_url.
void set_url_opener_for_tests(std::function<void(const std::string&)> opener);

}  // namespace terms_updates
