# Helpers shared by every folder: one library per source folder, one GoogleTest
# binary per test folder, and a common set of precompiled headers.

set(MOVIRA_PCH_HEADERS
  <QObject> <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QDebug>
  <functional> <memory> <string> <vector> <mutex> <atomic>)

# movira_add_library(<target> [LIBS <libs...>])
# Builds every .cpp/.h below the calling folder into a static library.
function(movira_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT sources)
    return() # a folder whose first sources have not landed yet
  endif()
  if(NOT sources MATCHES "\\.cpp")
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE Qt6::Core ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  movira_use_shared_pch(${target})
endfunction()

# movira_use_shared_pch(<target>)
# The libraries share the core library's precompiled header, as the test binaries
# share the support library's: one copy on disk instead of one per target.
function(movira_use_shared_pch target)
  if(target STREQUAL "movira_platform_core")
    target_precompile_headers(${target} PRIVATE ${MOVIRA_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM movira_platform_core)
  endif()
endfunction()

# movira_add_test_suite(<name> LABEL <label> [QPA offscreen|xcb] [LIBS <libs...>]
#                       [SOURCES <files...>] [PROPERTIES <ctest properties...>]
#                       [ALONE <gtest patterns...>])
# Builds one GoogleTest binary (every *_test.cpp of the calling folder unless
# SOURCES is given) with the shared main, and registers each test with CTest
# under the given label. Tests matching ALONE run with nothing else beside them:
# tests that read the shared display's pixels, where another test's window could
# stand over theirs.
function(movira_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL;QPA" "LIBS;SOURCES;PROPERTIES;ALONE" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_QPA)
    set(ARG_QPA offscreen)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE movira_test_support ${ARG_LIBS})
  # Every test binary shares the support library's precompiled header: one copy
  # on disk instead of one of some 150 MB per binary.
  target_precompile_headers(${name} REUSE_FROM movira_test_support)
  set(alone "*TimingTest.*" ${ARG_ALONE})
  list(JOIN alone ":" alone)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${alone}"
    PROPERTIES LABELS "${ARG_LABEL}"
               ENVIRONMENT "QT_QPA_PLATFORM=${ARG_QPA}"
               ${ARG_PROPERTIES})
  # Tests of a fixture named *TimingTest measure real-time behaviour (lip sync, levels
  # through the sound server): they run alone as well, so a loaded machine cannot skew them.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${alone}"
    PROPERTIES LABELS "${ARG_LABEL}"
               ENVIRONMENT "QT_QPA_PLATFORM=${ARG_QPA}"
               RUN_SERIAL TRUE
               ${ARG_PROPERTIES})
endfunction()
