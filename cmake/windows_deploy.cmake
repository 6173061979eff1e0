# The Windows install: skrilon.exe with everything it needs beside it, so the installed folder runs on a
# machine without Qt or the compiler. Included by the top CMakeLists.txt after the skrilon target:
#   if(WIN32 AND SKRILON_GUI)
#     include(cmake/windows_deploy.cmake)
#   endif()
# It runs at install time (cmake --install build/<preset> --prefix <folder>) on a Windows machine: Qt's
# deployment step (windeployqt) copies the Qt libraries, the "windows" platform plugin and the style
# plugin next to the program; the compiler's runtime comes with it (the MSVC runtime through
# InstallRequiredSystemLibraries, MinGW's libgcc, libstdc++ and winpthread through windeployqt's
# --compiler-runtime). A cross build from Linux has no windeployqt: scripts/build-windows lays the same
# folder out itself and packs it.
if(NOT WIN32 OR NOT TARGET skrilon)
  return()
endif()

# The program is a windowed program: no console opens beside it.
set_target_properties(skrilon PROPERTIES WIN32_EXECUTABLE ON)

if(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
endif()

if(CMAKE_CROSSCOMPILING)
  return()
endif()

if(COMMAND qt_generate_deploy_app_script AND Qt6Core_VERSION VERSION_GREATER_EQUAL 6.5)
  # Qt 6.5 and newer: Qt's own deployment script, which calls windeployqt on the installed program.
  qt_generate_deploy_app_script(TARGET skrilon OUTPUT_SCRIPT skrilon_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${skrilon_deploy_script})
elseif(COMMAND qt_generate_deploy_app_script)
  # Qt 6.3 and 6.4: the same script, named through FILENAME_VARIABLE (OUTPUT_SCRIPT came with 6.5).
  qt_generate_deploy_app_script(TARGET skrilon FILENAME_VARIABLE skrilon_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${skrilon_deploy_script})
else()
  # Qt 6.2: windeployqt from the same Qt, run on the installed program.
  get_target_property(skrilon_qmake Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(skrilon_qt_bin "${skrilon_qmake}" DIRECTORY)
  find_program(SKRILON_WINDEPLOYQT windeployqt HINTS "${skrilon_qt_bin}" REQUIRED)
  install(CODE "
    execute_process(COMMAND \"${SKRILON_WINDEPLOYQT}\" --no-translations --compiler-runtime
                            \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skrilon.exe\"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed (\${rc})\")
    endif()")
endif()
