# cmake -DSRC=resources -DDST=build/bin -DVOSK=libvosk.so [-DRUNTIME=a.dll|b.dll]
#       [-DQT_PLUGINS=.../platforms/qwindows.dll|...] -P LayOutResources.cmake
# The user's own files (config/*.ini) are copied only when absent, so a rebuild never overwrites
# a profile the user has edited in the build folder; everything else is refreshed. RUNTIME files
# go beside the program, QT_PLUGINS into a folder named like the one they come from.
file(MAKE_DIRECTORY "${DST}/config" "${DST}/model")
foreach(user_file config/profiles.ini config/model.ini)
    if(NOT EXISTS "${DST}/${user_file}")
        file(COPY_FILE "${SRC}/${user_file}" "${DST}/${user_file}")
    endif()
endforeach()
file(COPY "${SRC}/tos_versions" "${SRC}/assets" "${SRC}/addons" DESTINATION "${DST}")
file(COPY_FILE "${SRC}/model/README.txt" "${DST}/model/README.txt" ONLY_IF_DIFFERENT)
get_filename_component(vosk_name "${VOSK}" NAME)
file(COPY_FILE "${VOSK}" "${DST}/${vosk_name}" ONLY_IF_DIFFERENT)
string(REPLACE "|" ";" runtime "${RUNTIME}")
foreach(file ${runtime})
    get_filename_component(name "${file}" NAME)
    file(COPY_FILE "${file}" "${DST}/${name}" ONLY_IF_DIFFERENT)
endforeach()
string(REPLACE "|" ";" plugins "${QT_PLUGINS}")
foreach(file ${plugins})
    get_filename_component(name "${file}" NAME)
    get_filename_component(dir "${file}" DIRECTORY)
    get_filename_component(kind "${dir}" NAME)
    file(MAKE_DIRECTORY "${DST}/${kind}")
    file(COPY_FILE "${file}" "${DST}/${kind}/${name}" ONLY_IF_DIFFERENT)
endforeach()
