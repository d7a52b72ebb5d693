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
    # Every server of a test is on 127.0.0.1: a proxy from the machine's environment would stand
    # between, so the tests run without one (a test that wants a proxy sets its own).
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${sanitizer_env};${ARG_ENV}"
        ENVIRONMENT_MODIFICATION
            "http_proxy=unset:;https_proxy=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;ALL_PROXY=unset:")
endfunction()

# qm_library(target FOLDER name SOURCES ... [HEADERS ...] [PUBLIC libs ...] [PRIVATE libs ...])
# A static library of one folder whose headers are included as "<name>/<header>". Only its own
# headers are exported, each through a link under <build>/exported/<target>/<name>/, so a target
# sees the headers of exactly the libraries it links: an include across a dependency that is not
# declared does not compile. HEADERS defaults to every header of the current folder.
function(qm_library target)
    cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
    if(NOT ARG_HEADERS)
        file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" *.h)
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    qm_export_headers(${target} FOLDER ${ARG_FOLDER} HEADERS ${ARG_HEADERS})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    qm_warnings(${target})
endfunction()

# qm_export_headers(target FOLDER name HEADERS ...): makes the headers (paths relative to the
# current source folder) includable as "<name>/<header>" by the target and those that link it.
function(qm_export_headers target)
    cmake_parse_arguments(ARG "" "FOLDER" "HEADERS" ${ARGN})
    set(exported "${CMAKE_BINARY_DIR}/exported/${target}")
    file(MAKE_DIRECTORY "${exported}/${ARG_FOLDER}")
    foreach(header IN LISTS ARG_HEADERS)
        get_filename_component(name "${header}" NAME)
        file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${exported}/${ARG_FOLDER}/${name}"
             SYMBOLIC)
    endforeach()
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${exported}")
    else()
        target_include_directories(${target} PUBLIC "${exported}")
    endif()
endfunction()
