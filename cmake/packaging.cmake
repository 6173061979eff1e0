# Packages: a Debian package on Linux (cpack -G DEB), a ZIP of the installed folder on Windows (cpack -G
# ZIP; the Qt deployment step of cmake/windows_deploy.cmake puts the Qt libraries beside the program).
set(CPACK_PACKAGE_NAME skrilon)
set(CPACK_PACKAGE_VENDOR "Скрилон")
set(CPACK_PACKAGE_CONTACT "Разработчики Скрилона <support@skrilon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Numbered register of documents: files letters in order and opens them by number")
# The package's long description: lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Скрилон писем keeps a numbered register of documents for an office.
«Добавить файл» moves a chosen document into the files folder and writes
a Windows shortcut named by the next serial number (42.lnk) into the links
folder; «Открыть файл» takes a typed number and has the desktop open that
document. The folders and the count are kept in sett.txt in the folder the
program starts in. A filing is all or nothing: when a step fails, the
document stays where it was and the number is not used.
.
skrilon-reestr, beside it, lists, finds, checks and exports the register
(a CSV journal for spreadsheets) in its window «Реестр писем» or on the
command line, and files a folder of scans in name order.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian has no "office" section; "utils" is where its small desktop tools for files go.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The opener of documents, and Qt's Russian texts for the file dialog.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")

  # What Debian puts beside every package: the copyright in its machine-readable form and the changelog
  # in /usr/share/doc/skrilon, and a manual page; the last two compressed as the policy asks (gzip -9,
  # with no name or time inside, so the same text gives the same bytes). Beside them the Russian how-to:
  # where sett.txt goes for the menu entry, its three lines and its character set.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/README.ru.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  find_program(SKRILON_GZIP gzip REQUIRED)
  set(skrilon_gzipped)
  foreach(name changelog skrilon.1 skrilon-reestr.1)
    set(plain ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${plain}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/${name} ${plain}
      COMMAND ${SKRILON_GZIP} -9nf ${plain}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/${name} VERBATIM)
    list(APPEND skrilon_gzipped ${plain}.gz)
  endforeach()
  add_custom_target(skrilon_package_docs ALL DEPENDS ${skrilon_gzipped})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/skrilon.1.gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/skrilon-reestr.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
include(CPack)
