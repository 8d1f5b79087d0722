# cmake -DSRC=resources -DDST=build/bin -DVOSK=libvosk.so -P LayOutResources.cmake
# The user's own files (config/*.ini) are copied only when absent, so a rebuild never overwrites
# a profile the user has edited in the build folder; everything else is refreshed.
file(MAKE_DIRECTORY "${DST}/config" "${DST}/model")
foreach(user_file config/profiles.ini config/model.ini)
    if(NOT EXISTS "${DST}/${user_file}")
        file(COPY_FILE "${SRC}/${user_file}" "${DST}/${user_file}")
    endif()
endforeach()
file(COPY "${SRC}/tos_versions" "${SRC}/assets" "${SRC}/addons" DESTINATION "${DST}")
file(COPY_FILE "${SRC}/model/README.txt" "${DST}/model/README.txt" ONLY_IF_DIFFERENT)
file(COPY_FILE "${VOSK}" "${DST}/libvosk.so" ONLY_IF_DIFFERENT)
