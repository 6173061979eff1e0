# Packages: a Debian package on Linux (cpack -G DEB), a ZIP of the installed folder on Windows (cpack -G
# ZIP; the Qt deployment step of cmake/windows_deploy.cmake puts the Qt libraries beside the program).
set(CPACK_PACKAGE_NAME skrilon)
set(CPACK_PACKAGE_VENDOR "Скрилон")
set(CPACK_PACKAGE_CONTACT "Разработчики Скрилона <support@skrilon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Numbered register of documents: files letters in order and opens them by number")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION office)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The opener of documents, and Qt's Russian texts for the file dialog.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")
endif()
include(CPack)
