# The layers of the program, each one folder and one target, lowest first:
#   shell_link <- os <- settings <- filing <- windows <- app
#                                    filing <- reestr/core (skrilon-reestr without Qt)
#                                              <- reestr/gui (its window and the program, also on windows)
# skrilon_layer(TARGET FOLDER [NO_QT] [BELOW folder...]) makes the build of TARGET check first that every
# file in FOLDER and its subfolders includes project headers only from FOLDER itself and the folders
# named BELOW, and that the core (shell_link, os, settings, filing) and a folder marked NO_QT include no
# Qt header. A wrong include stops the build with the file, the line and the rule it breaks.
set(SKRILON_LAYERS shell_link os settings filing windows reestr app)
set(SKRILON_CORE_LAYERS shell_link os settings filing)

function(skrilon_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NO_QT" "" "BELOW")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FIND SKRILON_CORE_LAYERS ${folder} core_index)
  if(core_index GREATER_EQUAL 0 OR arg_NO_QT)
    set(no_qt ON)
  else()
    set(no_qt OFF)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-checked)
  string(REPLACE ";" "," allowed "${folder};${arg_BELOW}")
  string(REPLACE ";" "," all_layers "${SKRILON_LAYERS}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DALLOWED=${allowed} -DLAYERS=${all_layers} -DNO_QT=${no_qt}
            -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(${target}_layer DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layer)
endfunction()
