// The program for the whole-program tests: the program itself, asking a local test server for
// updates (BRENVALE_TEST_UPDATE_URL, its certificate signed by the CA in BRENVALE_TEST_CA_FILE),
// and printing "OPEN <address>" instead of opening a browser. The shipped program has none of
// this.

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/startup.h"
#include "terms_updates/test_hooks.h"

int main(int argc, char** argv) {
    if (const char* url = std::getenv("BRENVALE_TEST_UPDATE_URL"))
        terms_updates::set_update_url_for_tests(url);
    if (const char* ca_file = std::getenv("BRENVALE_TEST_CA_FILE"))
        terms_updates::set_ca_file_for_tests(ca_file);
    terms_updates::set_url_opener_for_tests(
        [](const std::string& url) { std::cout << "OPEN " << url << std::endl; });
    return app::run_program(argc, argv);
}
