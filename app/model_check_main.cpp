// brenvale-model-check MODEL_DIR: the speech model check's child process (listener/model_check.h),
// started by the program at start and when the model's files changed.
#include <cstdio>

#include "listener/model_check_child.h"
#include "platform/crash_reports.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brenvale-model-check MODEL_DIR\n");
        return 2;
    }
    platform::quiet_crashes();
    return listener::run_model_check(argv[1]);
}
