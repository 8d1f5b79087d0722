# Part of `cmake --install` (see cmake/Install.cmake): lays out the resource folder beside the
# installed program, brings along the speech model the build folder holds, and writes the menu
# entry with the program's and the icon's full paths.
# In: BRENVALE_INSTALL_FOLDER (the program's folder, relative to the prefix), BRENVALE_SOURCE_DIR,
# BRENVALE_BUILT_FOLDER (<build>/bin), BRENVALE_VOSK_LIBRARY, BRENVALE_STAGING_DIR.

# The menu entry needs full paths: a relative prefix is taken from the current folder, as the
# installed files are.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(BRENVALE_FOLDER "${prefix}/${BRENVALE_INSTALL_FOLDER}")

# The same layout as the build's (config files only when absent: a reinstall keeps the user's).
set(BRENVALE_INSTALLING ON)
set(SRC "${BRENVALE_SOURCE_DIR}/resources")
set(DST "${BRENVALE_FOLDER}")
set(VOSK "${BRENVALE_VOSK_LIBRARY}")
include("${BRENVALE_SOURCE_DIR}/cmake/LayOutResources.cmake")

# The speech model the installed program looks for, when the build folder has it (scripts/run.sh
# downloads it there): named after the first "=" of config/model.ini, as the program reads it.
file(READ "$ENV{DESTDIR}${BRENVALE_FOLDER}/config/model.ini" descriptor)
string(FIND "${descriptor}" "=" equals_at)
if(equals_at GREATER -1)
    math(EXPR name_at "${equals_at} + 1")
    string(SUBSTRING "${descriptor}" ${name_at} -1 model_name)
    string(STRIP "${model_name}" model_name)
    if(NOT model_name STREQUAL "" AND IS_DIRECTORY "${BRENVALE_BUILT_FOLDER}/model/${model_name}")
        file(INSTALL "${BRENVALE_BUILT_FOLDER}/model/${model_name}"
             DESTINATION "${BRENVALE_FOLDER}/model")
    endif()
endif()

# The menu entry. Exec takes the program's path as one quoted argument: inside the quotes \ " `
# and $ are escaped with a backslash, then the value as a whole doubles its backslashes and its
# percent signs (field codes); the other keys are plain strings. (GLib's launcher still refuses
# a program path with a "%" in it: it looks for the program before it undoes the "%%".)
set(share "${prefix}/share")
set(icon_folder "${share}/icons/hicolor/256x256/apps")
set(program "${BRENVALE_FOLDER}/brenvale")
if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "The menu entry cannot name a folder with a line break or tab: ${program}")
endif()
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${program}")
set(exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" try_exec "${program}")
string(REPLACE "\\" "\\\\" icon "${icon_folder}/brenvale.png")
# Written first into the build folder, one file per prefix (installs into two prefixes may run
# at once), then installed like every other file.
string(MD5 staging_name "${prefix}")
set(staging "${BRENVALE_STAGING_DIR}/${staging_name}")
configure_file("${BRENVALE_SOURCE_DIR}/cmake/brenvale.desktop.in" "${staging}/brenvale.desktop"
               @ONLY)
file(INSTALL "${staging}/brenvale.desktop" DESTINATION "${share}/applications")
file(INSTALL "${BRENVALE_SOURCE_DIR}/resources/assets/icon.png" DESTINATION "${icon_folder}"
     RENAME brenvale.png)
