#include "tests/terms_updates/qt_test_app.h"

#include <QApplication>

namespace terms_updates_test {

QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "terms_updates_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: it must outlive every widget a test leaves to the end of the process.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace terms_updates_test
