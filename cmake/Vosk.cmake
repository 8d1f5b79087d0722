# libvosk ships without a header; the program declares the few functions it uses itself
# (listener/vosk_api.h). The shared library comes from the npm package vosk@0.3.39 and is
# unpacked by scripts/setup.sh into BRENVALE_VOSK_DIR.
set(BRENVALE_VOSK_LIBRARY "${BRENVALE_VOSK_DIR}/lib/linux-x86_64/libvosk.so")
if(NOT EXISTS "${BRENVALE_VOSK_LIBRARY}")
    message(FATAL_ERROR "libvosk not found at ${BRENVALE_VOSK_LIBRARY}; run scripts/setup.sh first")
endif()
add_library(vosk SHARED IMPORTED GLOBAL)
set_target_properties(vosk PROPERTIES IMPORTED_LOCATION "${BRENVALE_VOSK_LIBRARY}"
                                      IMPORTED_NO_SONAME ON)
