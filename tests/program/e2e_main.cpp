// The program for the whole-program tests: the program itself, asking a local test server for
// updates (BRENVALE_TEST_UPDATE_URL, its certificate signed by the CA in BRENVALE_TEST_CA_FILE),
// and printing "OPEN <address>" instead of opening a browser. The shipped program has none of
// this.

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "app/startup.h"
#include "core/services.h"

int main(int argc, char** argv) {
    app::Services services = app::default_services();
    if (const char* url = std::getenv("BRENVALE_TEST_UPDATE_URL"))
        services.update_url = url;
    if (const char* ca_file = std::getenv("BRENVALE_TEST_CA_FILE"))
        services.ca_file = ca_file;
    services.open_url = [](const std::string& url) { std::cout << "OPEN " << url << std::endl; };
    return app::run_program(argc, argv, std::move(services));
}
