// The program for the whole-program tests: the program itself, asking a local test server for
// updates (BRENVALE_TEST_UPDATE_URL, its certificate signed by the CA in BRENVALE_TEST_CA_FILE),
// and printing "OPEN <address>" instead of opening a browser; on SIGUSR1 it reports the text of
// the window's log area and where its Start/Stop button is (not on Windows, which has no such
// signal). The shipped program has none of this.

#ifndef _WIN32
#include <signal.h>
#endif

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "app/startup.h"
#include "core/post.h"
#include "core/services.h"

namespace {

#ifndef _WIN32
// What a test asks for with SIGUSR1 (UI thread): the text of the window's log area between
// "LOG AREA BEGIN" and "LOG AREA END" lines, then "TOGGLE BUTTON AT X Y ENABLED" (or DISABLED),
// the centre of the Start/Stop button on the screen and whether it takes clicks, for a test that
// clicks it, and "REPORT END". Printed on standard output, or
// appended to the file BRENVALE_TEST_REPORT_FILE names (for a test that does not read the
// program's standard output).
void report_to_test() {
    std::ostringstream report;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* area = qobject_cast<QPlainTextEdit*>(widget);
            area != nullptr && area->objectName() == "log_area") {
            report << "LOG AREA BEGIN\n" << area->toPlainText().toStdString() << "\nLOG AREA END\n";
        }
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == "toggle_button" && widget->isVisible()) {
            const QPoint centre = widget->mapToGlobal(widget->rect().center());
            report << "TOGGLE BUTTON AT " << centre.x() << " " << centre.y()
                   << (widget->isEnabled() ? " ENABLED" : " DISABLED") << "\n";
        }
    }
    report << "REPORT END\n";
    if (const char* file = std::getenv("BRENVALE_TEST_REPORT_FILE")) {
        std::ofstream(file, std::ios::app) << report.str() << std::flush;
        return;
    }
    std::cout << report.str() << std::flush;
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
                core::post_to_ui(0, report_to_test);
        }
    }).detach();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    answer_log_area_requests();
#endif
    core::Services services = core::default_services();
    if (const char* url = std::getenv("BRENVALE_TEST_UPDATE_URL"))
        services.update_url = url;
    if (const char* ca_file = std::getenv("BRENVALE_TEST_CA_FILE"))
        services.ca_file = ca_file;
    services.open_url = [](const std::string& url) { std::cout << "OPEN " << url << std::endl; };
    return app::run_program(argc, argv, std::move(services));
}
