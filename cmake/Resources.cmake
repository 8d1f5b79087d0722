# Lays out the resource folder beside the executable: the program's own folder is where it finds
# its configuration, terms, icon, addons and speech model.
add_custom_target(brenvale_resources ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/resources -DDST=${BRENVALE_RESOURCE_DIR}
            -DVOSK=${BRENVALE_VOSK_LIBRARY} -P ${PROJECT_SOURCE_DIR}/cmake/LayOutResources.cmake
    COMMENT "Laying out the resource folder in ${BRENVALE_RESOURCE_DIR}"
    VERBATIM)
add_dependencies(brenvale brenvale_resources)
add_dependencies(brenvale-check brenvale_resources)
