# The teardown test runs a recording in a child process that destroys its application
# object while the recording runs; this is that child.
add_executable(record_teardown_child "${CMAKE_CURRENT_LIST_DIR}/record_teardown_child.cpp")
target_include_directories(record_teardown_child PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(record_teardown_child PRIVATE movira_engine)
if(TARGET engine_tests)
  add_dependencies(engine_tests record_teardown_child)
  target_compile_definitions(engine_tests PRIVATE
    MOVIRA_RECORD_TEARDOWN_CHILD="$<TARGET_FILE:record_teardown_child>")
endif()
