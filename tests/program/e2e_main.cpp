// The program for the whole-program tests: the program itself, asking a local test server for
// updates (BRENVALE_TEST_UPDATE_URL, its certificate signed by the CA in BRENVALE_TEST_CA_FILE),
// and printing "OPEN <address>" instead of opening a browser; on SIGUSR1 it prints the text of
// the window's log area between "LOG AREA BEGIN" and "LOG AREA END" lines (not on Windows, which
// has no such signal). The shipped program has none of this.

#ifndef _WIN32
#include <signal.h>
#endif

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "app/startup.h"
#include "core/post.h"
#include "core/services.h"

namespace {

#ifndef _WIN32
// Prints what the window's log area shows (UI thread).
void print_log_area() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* area = qobject_cast<QPlainTextEdit*>(widget);
            area != nullptr && area->objectName() == "log_area") {
            std::cout << "LOG AREA BEGIN\n"
                      << area->toPlainText().toStdString() << "\nLOG AREA END" << std::endl;
        }
    }
}

// Every SIGUSR1 asks the UI thread for the log area's text. The signal is blocked in every
// thread (they inherit the mask from here) and taken by this one.
void answer_log_area_requests() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    std::thread([usr1] {
        for (;;) {
            int sig = 0;
            if (sigwait(&usr1, &sig) == 0)
                app::post_to_ui(0, print_log_area);
        }
    }).detach();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    answer_log_area_requests();
#endif
    app::Services services = app::default_services();
    if (const char* url = std::getenv("BRENVALE_TEST_UPDATE_URL"))
        services.update_url = url;
    if (const char* ca_file = std::getenv("BRENVALE_TEST_CA_FILE"))
        services.ca_file = ca_file;
    services.open_url = [](const std::string& url) { std::cout << "OPEN " << url << std::endl; };
    return app::run_program(argc, argv, std::move(services));
}
