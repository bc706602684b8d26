# The recorder's fault tests run a recording in a child process (file-size limit,
# SIGKILL); this is that child.
add_executable(recorder_fault_child "${CMAKE_CURRENT_LIST_DIR}/recorder_fault_child.cpp")
target_include_directories(recorder_fault_child PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(recorder_fault_child PRIVATE movira_engine)
if(TARGET engine_tests)
  add_dependencies(engine_tests recorder_fault_child)
  target_compile_definitions(engine_tests PRIVATE
    MOVIRA_RECORDER_FAULT_CHILD="$<TARGET_FILE:recorder_fault_child>")
endif()
