# The Windows program's version resource, compiled by the MinGW-w64 windres
# from platform/windows/version.rc.in with the project's version filled in.
if(NOT WIN32)
    return()
endif()

enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/platform/windows/version.rc.in
               ${PROJECT_BINARY_DIR}/version.rc @ONLY)
target_sources(shutdown_timer PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
