# cmake -DSRC=resources -DDST=build/bin -DVOSK=libvosk.so [-DRUNTIME=a.dll|b.dll]
#       [-DQT_PLUGINS=.../platforms/qwindows.dll|...] -P LayOutResources.cmake
# The user's own files (config/*.ini) are copied only when absent, so a rebuild never overwrites
# a profile the user has edited in the build folder; everything else is refreshed. RUNTIME files
# go beside the program, QT_PLUGINS into a folder named like the one they come from.
# The install step (cmake/InstallProgramFolder.cmake) includes this file with
# BRENVALE_INSTALLING set: the files then go through file(INSTALL), which honours DESTDIR and
# records them in the install manifest.
if(BRENVALE_INSTALLING)
    set(put INSTALL)
    set(on_disk "$ENV{DESTDIR}${DST}")
else()
    set(put COPY)
    set(on_disk "${DST}")
    file(MAKE_DIRECTORY "${DST}/config" "${DST}/model")
endif()
foreach(user_file config/profiles.ini config/model.ini)
    if(NOT EXISTS "${on_disk}/${user_file}")
        file(${put} "${SRC}/${user_file}" DESTINATION "${DST}/config")
    endif()
endforeach()
# Addon programs keep their execute permission.
file(${put} "${SRC}/tos_versions" "${SRC}/assets" "${SRC}/addons" DESTINATION "${DST}"
     USE_SOURCE_PERMISSIONS)
file(${put} "${SRC}/model/README.txt" DESTINATION "${DST}/model")
file(${put} "${VOSK}" DESTINATION "${DST}" USE_SOURCE_PERMISSIONS)
string(REPLACE "|" ";" runtime "${RUNTIME}")
foreach(file ${runtime})
    file(${put} "${file}" DESTINATION "${DST}")
endforeach()
string(REPLACE "|" ";" plugins "${QT_PLUGINS}")
foreach(file ${plugins})
    get_filename_component(dir "${file}" DIRECTORY)
    get_filename_component(kind "${dir}" NAME)
    file(${put} "${file}" DESTINATION "${DST}/${kind}")
endforeach()
