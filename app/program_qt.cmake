# The Linux program `swingarm`: Qt 6 Widgets shell over the portable core and the PulseAudio
# monitor. The shell's code is a library of its own so that its tests link exactly what ships.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)
include(GNUInstallDirs)

add_library(swingarm_shell_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_store_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_menu_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_window_qt.cpp
  ${PROJECT_SOURCE_DIR}/display/presenter_qt.cpp
)
target_link_libraries(swingarm_shell_qt PUBLIC swingarm_capture swingarm_portable Qt6::Widgets
  Qt6::Network PRIVATE swingarm_warnings)
target_compile_definitions(swingarm_shell_qt PUBLIC QT_NO_KEYWORDS)

add_executable(swingarm ${CMAKE_CURRENT_LIST_DIR}/main_qt.cpp)
target_link_libraries(swingarm PRIVATE swingarm_shell_qt swingarm_warnings)
set_target_properties(swingarm PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)

install(TARGETS swingarm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/res/swingarm.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/swingarm.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo OPTIONAL)
# res/icons/hicolor/<N>x<N>/apps/swingarm.png, made by the artwork generator.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/icons/hicolor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons OPTIONAL FILES_MATCHING PATTERN "*.png")
