# The recorder's fault tests run a recording in a child process (file-size limit,
# SIGKILL); this is that child.
movira_engine_test_child(recorder_fault_child MOVIRA_RECORDER_FAULT_CHILD)
