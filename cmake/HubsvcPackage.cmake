# The Debian packages, built by `cpack -G DEB` in a release build folder:
#   hubsvc          the headless program (/usr/bin/hubsvc), rmo, the settings
#                   file /etc/hubsvc/hubsvc.ini, the folders /var/lib/hubsvc
#                   and /var/log/hubsvc, the unit njhubsvc.service, the daily
#                   clean-up of old error files /etc/cron.daily/hubsvc, the
#                   manual pages hubsvc(8) and rmo(1), and the maintainer
#                   scripts that make the account hubsvc
#   hubsvc-windows  the windows plugin /usr/lib/hubsvc/hubsvc-windows.so
# Each carries its copyright and changelog in /usr/share/doc/<package>.
# Their library dependencies are computed by dpkg-shlibdeps, so the headless
# package depends on no Qt or X library.

# The unit and the settings file the package ships are made by the built
# program itself, so that they are the ones `-install` and a first start
# would write for /usr/bin/hubsvc. Variables of the build's environment that
# would change them are dropped.
set(HUBSVC_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package)
add_custom_command(
  OUTPUT ${HUBSVC_PACKAGE_FILES}/njhubsvc.service ${HUBSVC_PACKAGE_FILES}/hubsvc.ini
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HUBSVC_PACKAGE_FILES}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${HUBSVC_PACKAGE_FILES}/hubsvc.ini
  COMMAND sh -c "env -u HUBSVC_DATA_DIR -u HUBSVC_SERVICE_USER \"$0\" --systemd-unit /usr/bin/hubsvc > \"$1\""
          $<TARGET_FILE:hubsvc> ${HUBSVC_PACKAGE_FILES}/njhubsvc.service
  COMMAND $<TARGET_FILE:hubsvc> --default-settings ${HUBSVC_PACKAGE_FILES}/hubsvc.ini
  DEPENDS hubsvc
  VERBATIM)
# Manual pages and the changelog are installed compressed, as Debian keeps
# them; -n leaves out the name and time, so that the same text gives the same
# bytes. A version without a Debian revision makes a native package, whose
# changelog is changelog.gz.
set(HUBSVC_COMPRESSED_DOCS)
foreach(document docs/man/hubsvc.8 docs/man/rmo.1 packaging/debian/changelog)
  get_filename_component(name ${document} NAME)
  add_custom_command(
    OUTPUT ${HUBSVC_PACKAGE_FILES}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HUBSVC_PACKAGE_FILES}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/${document} ${HUBSVC_PACKAGE_FILES}/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${document}
    VERBATIM)
  list(APPEND HUBSVC_COMPRESSED_DOCS ${HUBSVC_PACKAGE_FILES}/${name}.gz)
endforeach()
add_custom_target(hubsvc-package-files ALL
  DEPENDS ${HUBSVC_PACKAGE_FILES}/njhubsvc.service ${HUBSVC_PACKAGE_FILES}/hubsvc.ini ${HUBSVC_COMPRESSED_DOCS})

install(TARGETS hubsvc rmo RUNTIME DESTINATION bin COMPONENT hubsvc)
# The settings file holds the database login: the account's alone once
# postinst gives it away.
install(FILES ${HUBSVC_PACKAGE_FILES}/hubsvc.ini DESTINATION /etc/hubsvc
  PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT hubsvc)
install(FILES ${HUBSVC_PACKAGE_FILES}/njhubsvc.service DESTINATION /lib/systemd/system COMPONENT hubsvc)
# The monitoring examples: a Grafana dashboard and Prometheus alert rules.
install(FILES ${CMAKE_SOURCE_DIR}/docs/grafana-dashboard.json ${CMAKE_SOURCE_DIR}/docs/prometheus-alerts.yml
  DESTINATION share/doc/hubsvc/examples COMPONENT hubsvc)
# The account works in its folders, its group may look, nobody else may.
install(DIRECTORY DESTINATION /var/lib/hubsvc
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE COMPONENT hubsvc)
install(DIRECTORY DESTINATION /var/log/hubsvc
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE COMPONENT hubsvc)
# The error files of every day the program started are deleted once
# nobody has written them for 90 days (a setting in the file, a conffile).
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/debian/cron.daily DESTINATION /etc/cron.daily RENAME hubsvc
  COMPONENT hubsvc)
install(FILES ${HUBSVC_PACKAGE_FILES}/hubsvc.8.gz DESTINATION share/man/man8 COMPONENT hubsvc)
install(FILES ${HUBSVC_PACKAGE_FILES}/rmo.1.gz DESTINATION share/man/man1 COMPONENT hubsvc)
install(TARGETS hubsvc-windows LIBRARY DESTINATION lib/hubsvc COMPONENT windows)
foreach(component hubsvc windows)
  set(package hubsvc)
  if(component STREQUAL "windows")
    set(package hubsvc-windows)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${HUBSVC_PACKAGE_FILES}/changelog.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
# The modes lintian would question are the design's: the settings file holds
# the database login, the folders are the service account's.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
  RENAME hubsvc COMPONENT hubsvc)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hubsvc)
set(CPACK_PACKAGE_VENDOR "hubsvc")
set(CPACK_PACKAGE_CONTACT "hubsvc maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL hubsvc windows)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A release build carries its symbols in the build folder, not in the package.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The absolute destinations above (/etc, /lib, /var) are the package's.
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)

set(CPACK_DEBIAN_HUBSVC_PACKAGE_NAME hubsvc)
set(CPACK_COMPONENT_HUBSVC_DESCRIPTION "HQ back-office server of the point-of-sale suite
Serves the branch programs' remote data service on port 5482 as the
systemd service njhubsvc (enabled, not started, on install), headless.")
# postinst makes the account with adduser and enables the unit with
# deb-systemd-helper.
set(CPACK_DEBIAN_HUBSVC_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
# Something that runs /etc/cron.daily, for the clean-up of old error files.
set(CPACK_DEBIAN_HUBSVC_PACKAGE_RECOMMENDS "cron | cron-daemon")
set(CPACK_DEBIAN_HUBSVC_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_HUBSVC_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WINDOWS_PACKAGE_NAME hubsvc-windows)
set(CPACK_COMPONENT_WINDOWS_DESCRIPTION "HQ back-office server: the console window
The console window, its notification-area icon and the settings dialog
that hubsvc opens on a desktop (Qt).")
# The plugin runs inside the program of the same version.
set(CPACK_COMPONENT_WINDOWS_DEPENDS hubsvc)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The designed font is replaced by WenQuanYi Micro Hei.
set(CPACK_DEBIAN_WINDOWS_PACKAGE_RECOMMENDS fonts-wqy-microhei)

include(CPack)
