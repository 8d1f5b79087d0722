# libvosk ships without a header; the program declares the few functions it uses itself
# (listener/vosk_api.h). The shared library comes from the npm package vosk@0.3.39 and is
# unpacked by scripts/setup.sh into BRENVALE_VOSK_DIR (on Windows MinGW links the DLL itself).
if(WIN32)
    set(BRENVALE_VOSK_LIBRARY "${BRENVALE_VOSK_DIR}/lib/win-x86_64/libvosk.dll")
else()
    set(BRENVALE_VOSK_LIBRARY "${BRENVALE_VOSK_DIR}/lib/linux-x86_64/libvosk.so")
endif()
if(NOT EXISTS "${BRENVALE_VOSK_LIBRARY}")
    message(FATAL_ERROR "libvosk not found at ${BRENVALE_VOSK_LIBRARY}; run scripts/setup.sh first")
endif()
add_library(vosk SHARED IMPORTED GLOBAL)
set_target_properties(vosk PROPERTIES IMPORTED_LOCATION "${BRENVALE_VOSK_LIBRARY}"
                                      IMPORTED_NO_SONAME ON)
if(WIN32)
    set_target_properties(vosk PROPERTIES IMPORTED_IMPLIB "${BRENVALE_VOSK_LIBRARY}")
endif()
