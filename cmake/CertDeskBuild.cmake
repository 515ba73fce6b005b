# Build-wide settings: one output folder, $ORIGIN lookups, warnings, sanitizers.

# Programs find their libraries beside themselves, as the Windows build does.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH "$ORIGIN")
add_link_options("LINKER:--enable-new-dtags")

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(CERTDESK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Programs we did not build (pkcs11-tool, certtool) load our sanitized modules;
    # the runtime has to be in the process before them.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE _ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(CERTDESK_EXTERNAL_TOOL_ENV
        "LD_PRELOAD=${_asan_runtime}:${_ubsan_runtime}"
        "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
else()
    set(CERTDESK_EXTERNAL_TOOL_ENV "")
endif()

# Every target here is our own; third-party headers come in as SYSTEM. Warnings are errors only
# in the developers' and CI's builds (tools/check), never in a distribution's build with its
# own compiler and flags.
option(CERTDESK_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow
                    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                    $<$<BOOL:${CERTDESK_WERROR}>:-Werror>)
# GCC 12 warns of overlapping copies inside std::string's own operator+ when it inlines it at
# -O3 (GCC bug 105651); the warning says nothing of our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

# What every test's environment needs: the sanitizer runtime intercepts dlopen, so the loader
# takes it for the caller and never reads the test's own $ORIGIN RUNPATH; the folder of the
# build's libraries has to be named for a bare file name to be found.
if(CERTDESK_SANITIZE)
    set(CERTDESK_TEST_ENV "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")
else()
    set(CERTDESK_TEST_ENV "")
endif()

# certdesk_gtest(name sources... [LIBS targets...] [LABELS labels...] [PREFIX p] [TIMEOUT s]
#                [NO_PRETTY_VALUES])
# A GoogleTest program whose tests ctest finds one by one.
function(certdesk_gtest name)
    cmake_parse_arguments(T "NO_PRETTY_VALUES" "PREFIX;TIMEOUT" "LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(properties TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND properties LABELS "${T_LABELS}")
    endif()
    if(CERTDESK_TEST_ENV)
        list(APPEND properties ENVIRONMENT "${CERTDESK_TEST_ENV}")
    endif()
    set(options DISCOVERY_TIMEOUT 60)
    if(T_PREFIX)
        list(APPEND options TEST_PREFIX ${T_PREFIX})
    endif()
    if(T_NO_PRETTY_VALUES)
        list(APPEND options NO_PRETTY_VALUES)
    endif()
    gtest_discover_tests(${name} ${options} PROPERTIES ${properties})
endfunction()

# certdesk_qt_test(name sources... [LIBS targets...] [LABELS labels...] [TIMEOUT s])
# A Qt Test program run by ctest on the offscreen platform, with the screen of the folder's
# offscreen-screen.json.
function(certdesk_qt_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/offscreen-screen.json"
            ${CERTDESK_TEST_ENV})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

find_package(PkgConfig REQUIRED)
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

# The sources of a target, with their whole paths, to build them once more instrumented.
function(certdesk_sources_of target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# certdesk_add_fuzzer(NAME SOURCES files... LIBS targets... CORPUS dir)
# A libFuzzer target, built only with CERTDESK_FUZZ, run by ctest (label "fuzz") for a
# bounded time from its seed corpus; a crash fails the test.
if(CERTDESK_FUZZ)
    add_custom_target(certdesk_fuzzers)
endif()
set(CERTDESK_FUZZ_SECONDS 60 CACHE STRING "How long ctest runs each fuzzer")
function(certdesk_add_fuzzer name)
    if(NOT CERTDESK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(FZ "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${FZ_SOURCES})
    target_link_libraries(${name} PRIVATE ${FZ_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(certdesk_fuzzers ${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
             COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${CERTDESK_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' '${FZ_CORPUS}'"
                     $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Installed, the programs are in bin/ and KeyPorter and the token modules in a private library
# folder, which the programs find through a RUNPATH relative to themselves: the installation can
# be moved to any prefix and never reaches into the build folder.
include(GNUInstallDirs)
set(CERTDESK_INSTALL_PRIVATE_LIBDIR lib/certdesk)
file(RELATIVE_PATH CERTDESK_BIN_TO_PRIVATE_LIBDIR /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${CERTDESK_INSTALL_PRIVATE_LIBDIR})

# certdesk_install_programs(targets...): into bin/, finding the private libraries.
function(certdesk_install_programs)
    set_target_properties(${ARGN} PROPERTIES
                          INSTALL_RPATH "$ORIGIN/${CERTDESK_BIN_TO_PRIVATE_LIBDIR}")
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# certdesk_install_private_libraries(targets...): into the private library folder, finding
# each other beside themselves.
function(certdesk_install_private_libraries)
    set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${ARGN} LIBRARY DESTINATION ${CERTDESK_INSTALL_PRIVATE_LIBDIR})
endfunction()

# certdesk_install_man_pages(files...): section 1 pages.
function(certdesk_install_man_pages)
    install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
