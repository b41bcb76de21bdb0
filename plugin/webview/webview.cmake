# The editor's web view layer (plugin/webview): its plug-in side is part of the
# plug-in's shared code.
file(GLOB QUOR_WEBVIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(QuorvaneOne PRIVATE ${QUOR_WEBVIEW_SOURCES})
