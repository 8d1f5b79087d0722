# The libraries of the Windows build. Cross-building on Linux, scripts/windows_deps.sh puts them
# in .cache/: Qt from ../shared/qt6-mingw (BRENVALE_QT_DIR), PortAudio and libcurl built from
# Debian's source packages (BRENVALE_WINDOWS_DEPS_DIR). On Windows itself, point both at your
# own: a Qt for MinGW, and a folder with bin/ include/ lib/ holding PortAudio and libcurl (MSYS2's
# /mingw64, for instance, with BRENVALE_CURL_DLL set to its libcurl-4.dll).
set(BRENVALE_QT_DIR "${PROJECT_SOURCE_DIR}/.cache/qt6-mingw64" CACHE PATH
    "Qt 6 for Windows: the folder holding lib/cmake/Qt6")
set(BRENVALE_WINDOWS_DEPS_DIR "${PROJECT_SOURCE_DIR}/.cache/windows-deps" CACHE PATH
    "PortAudio and libcurl for Windows: a folder with bin/, include/ and lib/")
set(BRENVALE_PORTAUDIO_DLL "${BRENVALE_WINDOWS_DEPS_DIR}/bin/libportaudio.dll" CACHE FILEPATH
    "The PortAudio DLL shipped beside the program")
set(BRENVALE_CURL_DLL "${BRENVALE_WINDOWS_DEPS_DIR}/bin/libcurl.dll" CACHE FILEPATH
    "The libcurl DLL shipped beside the program")

if(NOT EXISTS "${BRENVALE_QT_DIR}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "Qt for Windows not found in ${BRENVALE_QT_DIR}; run scripts/setup.sh "
                        "or set BRENVALE_QT_DIR")
endif()
# Qt's CMake packages find their prefix from their own place, so the folder may be anywhere.
list(APPEND CMAKE_PREFIX_PATH "${BRENVALE_QT_DIR}")
if(CMAKE_CROSSCOMPILING)
    # Packages are looked up under the find roots only (the toolchain file): add Qt's folder.
    # moc and the other build tools come from the host's Qt of the same version.
    list(APPEND CMAKE_FIND_ROOT_PATH "${BRENVALE_QT_DIR}")
    set(QT_HOST_PATH /usr CACHE PATH "Host Qt (moc, rcc, uic) for the cross-build")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
        "CMake packages of the host Qt")
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

# brenvale_windows_dll(TARGET DLL IMPORT_LIBRARY INCLUDE_DIR): an imported DLL with its MinGW
# import library.
function(brenvale_windows_dll target dll implib include_dir)
    foreach(file "${dll}" "${implib}" "${include_dir}")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${file} not found; run scripts/setup.sh or set "
                                "BRENVALE_WINDOWS_DEPS_DIR")
        endif()
    endforeach()
    add_library(${target} SHARED IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${dll}" IMPORTED_IMPLIB "${implib}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")
endfunction()

set(deps "${BRENVALE_WINDOWS_DEPS_DIR}")
brenvale_windows_dll(brenvale_portaudio_dll "${BRENVALE_PORTAUDIO_DLL}"
                     "${deps}/lib/libportaudio.dll.a" "${deps}/include")
add_library(brenvale_portaudio INTERFACE)
target_link_libraries(brenvale_portaudio INTERFACE brenvale_portaudio_dll)
# The name FindCURL gives on Linux, so terms_updates links the same way on both.
brenvale_windows_dll(CURL::libcurl "${BRENVALE_CURL_DLL}" "${deps}/lib/libcurl.dll.a"
                     "${deps}/include")
