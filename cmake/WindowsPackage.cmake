# The portable Windows program: the resource folder with the program, its key guardian and DLLs
# (cmake/Resources.cmake), packed by CPack as brenvale-<version>-x64.zip in the build folder:
#   cmake --build --preset windows --target package
# The zip holds one folder, brenvale-<version>-x64, that runs where it is unpacked. The speech
# model is the user's download (model/README.txt says which and where).
set(dir "${BRENVALE_RESOURCE_DIR}")
install(TARGETS brenvale brenvale-check brenvale-guardian brenvale-model-check
        RUNTIME DESTINATION .)
get_filename_component(vosk_name "${BRENVALE_VOSK_LIBRARY}" NAME)
set(dlls "${dir}/${vosk_name}")
foreach(file ${BRENVALE_RUNTIME_FILES})
    get_filename_component(name "${file}" NAME)
    list(APPEND dlls "${dir}/${name}")
endforeach()
install(FILES ${dlls} DESTINATION .)
foreach(file ${BRENVALE_QT_PLUGIN_FILES})
    get_filename_component(name "${file}" NAME)
    get_filename_component(kind "${file}" DIRECTORY)
    get_filename_component(kind "${kind}" NAME)
    install(FILES "${dir}/${kind}/${name}" DESTINATION ${kind})
endforeach()
# The resource folder as shipped: taken from the sources, not from the build folder, where tests
# and trial runs leave settings and models of their own.
install(FILES resources/config/profiles.ini resources/config/model.ini DESTINATION config)
install(FILES resources/model/README.txt DESTINATION model)
install(DIRECTORY resources/addons resources/assets resources/tos_versions DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VENDOR "Halvory")
set(CPACK_PACKAGE_FILE_NAME "brenvale-${PROJECT_VERSION}-x64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
