#pragma once

class QApplication;

namespace terms_updates_test {

// The one application object of the test process, made on first use (on the main thread).
QApplication& qt_app();

}  // namespace terms_updates_test
