# Lays out the resource folder beside the executable: the program's own folder is where it finds
# its configuration, terms, icon, addons and speech model. On Windows the DLLs the program needs
# go there too (Qt with its platform plugin and style, the MinGW runtime, PortAudio, libcurl), so
# the folder runs as it is and is what the portable zip holds (cmake/WindowsPackage.cmake).
set(BRENVALE_RUNTIME_FILES "")
set(BRENVALE_QT_PLUGIN_FILES "")
if(WIN32)
    set(qt_bin "${BRENVALE_QT_DIR}/bin")
    set(BRENVALE_RUNTIME_FILES
        "${qt_bin}/Qt6Core.dll" "${qt_bin}/Qt6Gui.dll" "${qt_bin}/Qt6Widgets.dll"
        # The runtime of the compiler that built Qt and the program (libvosk runs on it too).
        "${qt_bin}/libstdc++-6.dll" "${qt_bin}/libgcc_s_seh-1.dll" "${qt_bin}/libwinpthread-1.dll"
        "${BRENVALE_PORTAUDIO_DLL}" "${BRENVALE_CURL_DLL}")
    set(BRENVALE_QT_PLUGIN_FILES "${BRENVALE_QT_DIR}/plugins/platforms/qwindows.dll"
                                 "${BRENVALE_QT_DIR}/plugins/styles/qwindowsvistastyle.dll")
endif()
string(REPLACE ";" "|" runtime_arg "${BRENVALE_RUNTIME_FILES}")
string(REPLACE ";" "|" plugins_arg "${BRENVALE_QT_PLUGIN_FILES}")
add_custom_target(brenvale_resources ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/resources -DDST=${BRENVALE_RESOURCE_DIR}
            -DVOSK=${BRENVALE_VOSK_LIBRARY} "-DRUNTIME=${runtime_arg}" "-DQT_PLUGINS=${plugins_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/LayOutResources.cmake
    COMMENT "Laying out the resource folder in ${BRENVALE_RESOURCE_DIR}"
    VERBATIM)
add_dependencies(brenvale brenvale_resources)
add_dependencies(brenvale-check brenvale_resources)
add_dependencies(brenvale-model-check brenvale_resources)
