# Rig slots: the services the real-component tests share, several sets of them, so that tests on
# the display or the microphone run at the same time without meeting each other. Slot i is
#   the Xvfb display :BRENVALE_TEST_DISPLAY_BASE+i with openbox (xvfb.sh), and
#   the virtual microphone of BRENVALE_RIG_DIR/slot<i> (vmic.sh): a private PulseAudio daemon
#   whose default source is the monitor of a 16 kHz mono null sink, vmic_sink. PortAudio's
#   "default" and "pulse" devices record it like a real microphone; speak.sh plays into it.
# CTest hands out the slots: a test asks for one with RESOURCE_GROUPS rigs:1 and ctest reads the
# slots from BRENVALE_RIG_DIR/slots.json (the test presets name it; a hand-run ctest needs that
# file named as its resource file). The test program runs through in_slot.sh, which points it at
# its slot.
#
# For a test program (brenvale_add_test does this for XVFB and VMIC tests):
#   brenvale_run_in_slot(target)           runs the target's tests through in_slot.sh
#   brenvale_rig_properties(out NEEDS)     test properties for NEEDS "display", "audio" or
#                                          "display,audio": the fixtures that start the services,
#                                          the slot request and what in_slot.sh sets up, e.g.
#       brenvale_rig_properties(rig_props audio)
#       gtest_discover_tests(my_tests PROPERTIES LABELS audio ${rig_props})
# A test with the microphone finds its slot's rig folder in the environment (BRENVALE_VMIC_DIR),
# with ALSA_CONFIG_PATH, PULSE_SERVER, PULSE_CLIENTCONFIG and PULSE_COOKIE leading PortAudio,
# pactl and paplay to that slot's daemon.
#   BRENVALE_VMIC_SCRIPT  vmic.sh: start|stop|status|env RIG_DIR
#   BRENVALE_SPEAK_SCRIPT speak.sh: speak.sh --mic RIG_DIR [--lead S] [--trail S] "words", or
#                         speak.sh --mic RIG_DIR --file x.wav; returns once the sound has played.

set(BRENVALE_TEST_RIG_SLOTS 2 CACHE STRING
    "How many displays and microphones the tests use at the same time")
set(BRENVALE_RIG_DIR "${PROJECT_BINARY_DIR}/rig")
set(BRENVALE_RIG_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}")
set(BRENVALE_VMIC_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/vmic.sh")
set(BRENVALE_SPEAK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/speak.sh")

# Each build folder gets its own displays, so test runs of two builds never share a server.
string(MD5 build_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 3 build_hash)
math(EXPR display_base "0x${build_hash} % 200 * 5 + 100")
set(BRENVALE_TEST_DISPLAY_BASE ${display_base} CACHE STRING
    "Number of the first X display the test Xvfb servers use")

math(EXPR last_slot "${BRENVALE_TEST_RIG_SLOTS} - 1")
set(slot_list)
foreach(slot RANGE 0 ${last_slot})
    list(APPEND slot_list "{\"id\": \"${slot}\", \"slots\": 1}")
endforeach()
list(JOIN slot_list ", " slot_json)
file(WRITE "${BRENVALE_RIG_DIR}/slots.json"
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"rigs\": [${slot_json}]}]}\n")

foreach(slot RANGE 0 ${last_slot})
    math(EXPR display "${BRENVALE_TEST_DISPLAY_BASE} + ${slot}")
    set(vmic_dir "${BRENVALE_RIG_DIR}/slot${slot}")
    add_test(NAME rig.xvfb.start.${slot}
             COMMAND ${BRENVALE_RIG_SCRIPTS}/xvfb.sh start :${display} ${BRENVALE_RIG_DIR})
    add_test(NAME rig.xvfb.stop.${slot}
             COMMAND ${BRENVALE_RIG_SCRIPTS}/xvfb.sh stop :${display} ${BRENVALE_RIG_DIR})
    add_test(NAME rig.vmic.start.${slot} COMMAND ${BRENVALE_VMIC_SCRIPT} start ${vmic_dir})
    add_test(NAME rig.vmic.stop.${slot} COMMAND ${BRENVALE_VMIC_SCRIPT} stop ${vmic_dir})
    set_tests_properties(rig.xvfb.start.${slot} PROPERTIES FIXTURES_SETUP xvfb LABELS rig)
    set_tests_properties(rig.xvfb.stop.${slot} PROPERTIES FIXTURES_CLEANUP xvfb LABELS rig)
    set_tests_properties(rig.vmic.start.${slot} PROPERTIES FIXTURES_SETUP vmic LABELS rig TIMEOUT 90)
    set_tests_properties(rig.vmic.stop.${slot} PROPERTIES FIXTURES_CLEANUP vmic LABELS rig TIMEOUT 90)

    set(vmic_socket "${vmic_dir}/pulse/native")
    string(LENGTH "${vmic_socket}" vmic_socket_length)
    if(vmic_socket_length GREATER 107)
        message(WARNING "The virtual microphone's socket path is longer than a unix socket allows "
                        "(${vmic_socket_length} > 107 bytes): ${vmic_socket}. Use a shorter "
                        "build folder for the listener tests.")
    endif()
endforeach()

function(brenvale_run_in_slot target)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
        "${BRENVALE_RIG_SCRIPTS}/in_slot.sh;${BRENVALE_TEST_DISPLAY_BASE};${BRENVALE_RIG_DIR}")
endfunction()

function(brenvale_rig_properties out needs)
    # One value per key: gtest_discover_tests (CMake 3.25) flattens a list value into words.
    set(props RESOURCE_GROUPS rigs:1 ENVIRONMENT "BRENVALE_RIG_NEEDS=${needs}")
    if(needs MATCHES "display")
        list(APPEND props FIXTURES_REQUIRED xvfb)
    endif()
    if(needs MATCHES "audio")
        list(APPEND props FIXTURES_REQUIRED vmic)
    endif()
    set(${out} ${props} PARENT_SCOPE)
endfunction()
