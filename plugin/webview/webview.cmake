# The editor's web view layer (plugin/webview). Its plug-in side is part of the
# plug-in's shared code and links no GTK or WebKit; the helper program that
# shows the page is built here and shipped inside every bundle, beside the
# plug-in's binary, where the plug-in looks for it.
file(GLOB QUOR_WEBVIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(QuorvaneOne PRIVATE ${QUOR_WEBVIEW_SOURCES})

if(UNIX AND NOT APPLE)
  target_link_libraries(QuorvaneOne PRIVATE ${CMAKE_DL_LIBS})
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUOR_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  add_executable(quorvane-webview ${CMAKE_CURRENT_LIST_DIR}/helper/main.cpp)
  target_link_libraries(quorvane-webview PRIVATE PkgConfig::QUOR_WEBKIT)
  target_compile_options(quorvane-webview PRIVATE -Wall -Wextra)
  foreach(format VST3 LV2 Standalone)
    if(TARGET QuorvaneOne_${format})
      add_dependencies(QuorvaneOne_${format} quorvane-webview)
      # Relinked (and so the copy below redone) whenever the helper changes.
      set_property(TARGET QuorvaneOne_${format} APPEND PROPERTY
        LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quorvane-webview)
      add_custom_command(TARGET QuorvaneOne_${format} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvane-webview> $<TARGET_FILE_DIR:QuorvaneOne_${format}>/
        VERBATIM)
    endif()
  endforeach()
endif()
