# SPDX-License-Identifier: MIT
# The Linux program `swingarm`: Qt 6 Widgets shell over the portable core and the PulseAudio
# monitor. The shell's code is a library of its own so that its tests link exactly what ships.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
# The presenter draws into the X window over Qt's own xcb connection.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

add_library(swingarm_shell_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_store_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_menu_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_window_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_qt.cpp
  ${PROJECT_SOURCE_DIR}/display/presenter_qt.cpp
  ${PROJECT_SOURCE_DIR}/display/xcb_target_qt.cpp
)
target_link_libraries(swingarm_shell_qt PUBLIC swingarm_capture swingarm_portable Qt6::Widgets
  Qt6::Network PRIVATE PkgConfig::XCB swingarm_warnings)
target_compile_definitions(swingarm_shell_qt PUBLIC QT_NO_KEYWORDS)

add_executable(swingarm ${CMAKE_CURRENT_LIST_DIR}/main_qt.cpp)
target_link_libraries(swingarm PRIVATE swingarm_shell_qt swingarm_warnings)
set_target_properties(swingarm PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
# The window icon, built in so that it shows before (or without) installing.
file(GLOB SWINGARM_ICON_PNGS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/res/icons/hicolor/*/apps/swingarm.png)
if(SWINGARM_ICON_PNGS)
  qt_add_resources(swingarm swingarm_icons PREFIX / BASE ${PROJECT_SOURCE_DIR}/res
    FILES ${SWINGARM_ICON_PNGS})
endif()
