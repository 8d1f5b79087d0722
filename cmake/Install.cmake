# `cmake --install <build> --prefix <prefix>` installs the program for one user, who starts it
# from the desktop's menu:
#   <prefix>/lib/brenvale/                  the program's folder, which stays its resource folder:
#                                           brenvale, brenvale-check, brenvale-guardian,
#                                           brenvale-model-check,
#                                           libvosk.so, config,
#                                           model, addons, tos_versions, assets (laid out as
#                                           in <build>/bin)
#   <prefix>/share/applications/brenvale.desktop      the menu entry, starting that program
#   <prefix>/share/icons/hicolor/256x256/apps/brenvale.png   its icon
# With the prefix ~/.local the menu shows it at once. The program writes its settings into its
# own folder, so the prefix must be one the user can write to. Only the program is installed:
# no tests, benchmarks or fuzzers.
set(BRENVALE_INSTALL_FOLDER "lib/brenvale")
install(TARGETS brenvale brenvale-check brenvale-guardian brenvale-model-check
        RUNTIME DESTINATION "${BRENVALE_INSTALL_FOLDER}")
install(CODE "
    set(BRENVALE_INSTALL_FOLDER \"${BRENVALE_INSTALL_FOLDER}\")
    set(BRENVALE_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(BRENVALE_BUILT_FOLDER \"${BRENVALE_RESOURCE_DIR}\")
    set(BRENVALE_VOSK_LIBRARY \"${BRENVALE_VOSK_LIBRARY}\")
    set(BRENVALE_STAGING_DIR \"${PROJECT_BINARY_DIR}/install-staging\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallProgramFolder.cmake\")")
