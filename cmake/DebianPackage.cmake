# The Debian packages, built by CPack from the install rules, one per
# component:
#  - btthermo_<version>_<arch>.deb (component window): the program
#    (main_window/qt) and the simulator (simulator), plus the copyright
#    file here.  Its dependencies are the shared libraries' packages, found
#    by dpkg-shlibdeps (Qt's X11 platform plugin comes with libqt6gui6),
#    the fonts the window draws with, and the MQTT client, which the
#    program opens itself.
#  - btthermo-bridge_<version>_<arch>.deb (component bridge): the service
#    (bridge), its systemd unit (installed, not enabled), the example
#    configuration in /etc/btthermo, the simulator (as
#    /usr/lib/btthermo-bridge/btthermo-sim, so that both packages go on one
#    computer) and the copyright file; no Qt, no X.
#
#   scripts/package.sh               configures, builds and packs
#   cpack --config BUILD/CPackConfig.cmake    packs an existing build
install(FILES ${PROJECT_SOURCE_DIR}/COPYRIGHT
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${PROJECT_SOURCE_DIR}/COPYRIGHT
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/btthermo-bridge RENAME copyright
        COMPONENT bridge)

set(BTTHERMO_MAINTAINER
    "btthermo maintainers <maintainers@users.noreply.c-seed-fb476b82.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME btthermo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description: its summary line, then the text.  (No
# CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before both.)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION [=[Shows the temperature a Bluetooth serial sensor sends
btthermo shows, in a small window, the temperature that a remote sensor
measures and sends over a Bluetooth serial link (an rfcomm port) or any
other serial port. The user picks the port as COM1 to COM10; the program
opens it at 9600 baud 8N1 and shows the reading in whole degrees Celsius
once a second.

The package also holds btthermo-sim, a simulated sensor on a
pseudo-terminal.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(BTTHERMO_GUI)
  set(CPACK_COMPONENTS_ALL window bridge)
else()
  set(CPACK_COMPONENTS_ALL bridge)
endif()
# Built for another machine (scripts/test_arm64.sh): its architecture, not
# this one's, which CPack would ask dpkg for.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME btthermo)
set(CPACK_DEBIAN_WINDOW_FILE_NAME DEB-DEFAULT)  # btthermo_1.0.0_amd64.deb
set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME btthermo-bridge)
set(CPACK_DEBIAN_BRIDGE_FILE_NAME DEB-DEFAULT)  # btthermo-bridge_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BTTHERMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found by name, not linked: the faces that stand in for the design's
# Windows fonts (Times New Roman, MS Sans Serif), and Qt's Russian texts
# for its file dialogs and message boxes (qtbase_ru); the MQTT client,
# opened when publishing starts; libsecret, opened when the MQTT password
# is looked up or kept in the Secret Service.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "fonts-liberation, qt6-translations-l10n, libmosquitto1, libsecret-1-0")

# The bridge: the MQTT client, opened when publishing starts.
set(CPACK_DEBIAN_BRIDGE_PACKAGE_DEPENDS "libmosquitto1")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BRIDGE_DESCRIPTION [=[Keeps and publishes the temperature serial sensors send, as a service
btthermo-bridge reads one or more btthermo temperature sensors on serial
ports (/dev/serial/by-id/... or COM names) or paired over Bluetooth, keeps every reading on disk
under /var/lib/btthermo, raises the same alarms as the btthermo window,
publishes the readings and alarms over MQTT with Home Assistant's
discovery, and logs each event on its standard error (the journal, under systemd). It runs as a systemd service
(btthermo-bridge.service, not enabled on installation) configured in
/etc/btthermo/bridge.conf; an example is installed beside it.

The package also holds a simulated sensor on a pseudo-terminal,
/usr/lib/btthermo-bridge/btthermo-sim (the btthermo package has it in
/usr/bin); both packages can be installed together.]=])
# The example is the administrator's to edit: dpkg keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/bridge-package/conffiles "/etc/btthermo/bridge.conf.example\n")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/bridge-package/conffiles)
include(CPack)
