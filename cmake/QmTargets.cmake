# Helpers shared by every folder: warnings for our own targets and one way to add a test.

function(qm_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
                                                 QT_NO_KEYWORDS)
endfunction()

# qm_sanitizer_test_env(<out var>): what every test runs with in a sanitized build: leak checking
# on, with the suppressions for leaks inside third-party libraries, and the first
# undefined-behaviour report stops the program. Empty in other builds.
function(qm_sanitizer_test_env out)
    if(QM_SANITIZE)
        set(${out}
            "ASAN_OPTIONS=detect_leaks=1"
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/.ci/lsan.supp:print_suppressions=0"
            "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
            PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# add_qm_test(NAME SOURCES ... LIBS ... [ENV VAR=VALUE ...] [TIMEOUT seconds])
# Builds one GoogleTest program and registers it with CTest on the offscreen platform.
function(add_qm_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    qm_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qm_test_main)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    qm_sanitizer_test_env(sanitizer_env)
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${sanitizer_env};${ARG_ENV}")
endfunction()
