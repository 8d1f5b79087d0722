# The virtual microphone's settings for tests, in variables (documented in tests/rig/CMakeLists.txt).
# tests/rig/CMakeLists.txt includes this file and hands the variables on to the folders added
# after it; a test folder added before it can include this file itself:
#   include(${PROJECT_SOURCE_DIR}/tests/rig/vmic.cmake)

set(BRENVALE_VMIC_DIR "${PROJECT_BINARY_DIR}/rig")
set(BRENVALE_VMIC_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/vmic.sh")
set(BRENVALE_SPEAK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/speak.sh")
set(BRENVALE_VMIC_ENV
    "ALSA_CONFIG_PATH=${BRENVALE_VMIC_DIR}/pulse/asound.conf"
    "PULSE_SERVER=unix:${BRENVALE_VMIC_DIR}/pulse/native"
    "PULSE_CLIENTCONFIG=${BRENVALE_VMIC_DIR}/pulse/client.conf"
    "PULSE_COOKIE=${BRENVALE_VMIC_DIR}/pulse/cookie"
    "JACK_NO_START_SERVER=1")

# Each list-valued property appears once per value: CTest adds repeated keys up, while
# gtest_discover_tests (CMake 3.25) flattens a list value into separate words.
set(BRENVALE_VMIC_TEST_PROPERTIES FIXTURES_REQUIRED vmic RESOURCE_LOCK vmic)
foreach(entry IN LISTS BRENVALE_VMIC_ENV)
    list(APPEND BRENVALE_VMIC_TEST_PROPERTIES ENVIRONMENT "${entry}")
endforeach()

set(vmic_socket "${BRENVALE_VMIC_DIR}/pulse/native")
string(LENGTH "${vmic_socket}" vmic_socket_length)
if(vmic_socket_length GREATER 107)
    message(WARNING "The virtual microphone's socket path is longer than a unix socket allows "
                    "(${vmic_socket_length} > 107 bytes): ${vmic_socket}. Use a shorter build "
                    "folder for the listener tests.")
endif()
