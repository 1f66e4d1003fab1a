# The Windows program's file checked by a test in every Windows build: its
# format (a console program for the target machine), the DLLs it needs (only
# those every Windows has) and its version resource. The check reads the
# file, it never runs it.
if(NOT WIN32)
    return()
endif()

enable_testing()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows_program_file
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_program.py
            --objdump ${CMAKE_OBJDUMP} --machine ${CMAKE_SYSTEM_PROCESSOR}
            --version ${PROJECT_VERSION} --description ${PROJECT_DESCRIPTION}
            $<TARGET_FILE:shutdown_timer>)
set_tests_properties(windows_program_file PROPERTIES LABELS windows)

# The program carries no spare helper: no function that only timer_spare
# names and nothing in the program calls. Read from the objects before the
# link strips them.
add_test(NAME windows_program_code
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_unused_code.py
            --objdump ${CMAKE_OBJDUMP} --spare $<TARGET_FILE:timer_spare>
            "$<FILTER:$<TARGET_OBJECTS:shutdown_timer>,INCLUDE,\\.obj$>"
            "$<TARGET_OBJECTS:timer_platform>" $<TARGET_FILE:timer_core>
    COMMAND_EXPAND_LISTS)
set_tests_properties(windows_program_code PROPERTIES LABELS windows)
