# The Windows resources of skrilon.exe and skrilon-reestr.exe: the program's icon, its version
# information (product "Скрилон писем", the project's version, each program's own description and file
# name) and its manifest (runs as the invoker, per-monitor DPI aware, common controls 6).
# Included after the skrilon target is made, on Windows only:
#   include(cmake/windows_resources.cmake)
#
# packaging/windows/skrilon.ico is made from packaging/icons/ with ImageMagick, small sizes as bitmaps and
# 256 as PNG, and is committed so that a Windows build needs no image tool:
#   convert packaging/icons/skrilon-{16,32,48,64,128,256}.png packaging/windows/skrilon.ico
if(NOT WIN32 OR NOT TARGET skrilon)
  return()
endif()

set(skrilon_res_dir "${CMAKE_CURRENT_LIST_DIR}/../packaging/windows")
get_filename_component(skrilon_res_dir "${skrilon_res_dir}" ABSOLUTE)

# The four numbers of a Windows version: major, minor, patch, tweak (missing ones are 0).
set(SKRILON_VERSION_COMMAS "")
foreach(part MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  list(APPEND SKRILON_VERSION_COMMAS "${number}")
endforeach()
string(REPLACE ";" "." SKRILON_VERSION_QUAD "${SKRILON_VERSION_COMMAS}")
string(REPLACE ";" "," SKRILON_VERSION_COMMAS "${SKRILON_VERSION_COMMAS}")

set(SKRILON_ICO "${skrilon_res_dir}/skrilon.ico")

# skrilon_windows_resources(TARGET DESCRIPTION): the resource script and manifest of one program.
function(skrilon_windows_resources target description)
  set(SKRILON_RC_NAME "${target}")
  set(SKRILON_RC_DESCRIPTION "${description}")
  set(SKRILON_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  configure_file("${skrilon_res_dir}/skrilon.manifest" "${SKRILON_MANIFEST}" @ONLY)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${skrilon_res_dir}/skrilon.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  if(MSVC)
    # The MSVC linker makes a manifest of its own and merges a listed .manifest into it; its own UAC part
    # is left out, since ours says asInvoker.
    target_sources(${target} PRIVATE "${SKRILON_MANIFEST}")
    target_link_options(${target} PRIVATE /MANIFESTUAC:NO)
  else()
    # MinGW links no manifest of its own: the resource script carries it.
    set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS SKRILON_RC_MANIFEST)
    set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
      "${SKRILON_ICO}" "${SKRILON_MANIFEST}")
  endif()
endfunction()

skrilon_windows_resources(skrilon "Скрилон писем")
if(TARGET skrilon-reestr)
  skrilon_windows_resources(skrilon-reestr "Реестр писем")
endif()
