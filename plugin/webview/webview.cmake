# The editor's web view layer (plugin/webview). Its plug-in side is part of the
# plug-in's shared code and links no GTK or WebKit; the helper program that
# shows the page is built here and shipped inside every bundle, beside the
# plug-in's binary, where the plug-in looks for it, with its web-process module
# in a folder of its own beside it (WebKit loads every module in the folder it
# is given, and the plug-in's binary must not be one of them).
file(GLOB QUOR_WEBVIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(QuorvaneOne PRIVATE ${QUOR_WEBVIEW_SOURCES})

if(UNIX AND NOT APPLE)
  target_link_libraries(QuorvaneOne PRIVATE ${CMAKE_DL_LIBS})
  find_package(PkgConfig REQUIRED)
  # EGL and GLES only to ask GL's renderer whether to composite (helper/Compositing.h).
  pkg_check_modules(QUOR_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11 egl glesv2)
  # The page's bridge script is a file of its own, built into the helper.
  set(QUOR_BRIDGE_HEADER ${CMAKE_CURRENT_BINARY_DIR}/quorvane-webview-generated/bridge_inject.js.h)
  add_custom_command(OUTPUT ${QUOR_BRIDGE_HEADER}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_LIST_DIR}/helper/bridge_inject.js -DOUTPUT=${QUOR_BRIDGE_HEADER}
            -DNAME=bridgeInjectJs -DREQUIRE=__QUOR_INITIALISATION_DATA__ -P ${CMAKE_CURRENT_LIST_DIR}/helper/embed_text.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/helper/bridge_inject.js ${CMAKE_CURRENT_LIST_DIR}/helper/embed_text.cmake
    VERBATIM)
  add_executable(quorvane-webview
    ${CMAKE_CURRENT_LIST_DIR}/helper/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/Clients.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/Pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/UriScheme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helper/Embedding.cpp
    ${QUOR_BRIDGE_HEADER})
  target_include_directories(quorvane-webview PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorvane-webview-generated)
  target_link_libraries(quorvane-webview PRIVATE PkgConfig::QUOR_WEBKIT)
  target_compile_options(quorvane-webview PRIVATE -Wall -Wextra)
  pkg_check_modules(QUOR_WEBKIT_PAGE REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_library(quorvane-webview-page MODULE ${CMAKE_CURRENT_LIST_DIR}/helper/page_extension.cpp)
  target_link_libraries(quorvane-webview-page PRIVATE PkgConfig::QUOR_WEBKIT_PAGE)
  target_compile_options(quorvane-webview-page PRIVATE -Wall -Wextra)
  set_target_properties(quorvane-webview-page PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/quorvane-webview-page)
  # The helper and its module always travel together.
  add_dependencies(quorvane-webview quorvane-webview-page)
  foreach(format VST3 LV2 Standalone)
    if(TARGET QuorvaneOne_${format})
      add_dependencies(QuorvaneOne_${format} quorvane-webview)
      # Relinked (and so the copies below redone) whenever the helper or its module changes.
      set_property(TARGET QuorvaneOne_${format} APPEND PROPERTY
        LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quorvane-webview $<TARGET_FILE:quorvane-webview-page>)
      add_custom_command(TARGET QuorvaneOne_${format} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvane-webview> $<TARGET_FILE_DIR:QuorvaneOne_${format}>/
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:QuorvaneOne_${format}>/quorvane-webview-page
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvane-webview-page> $<TARGET_FILE_DIR:QuorvaneOne_${format}>/quorvane-webview-page/
        VERBATIM)
    endif()
  endforeach()
endif()
