# The teardown test runs a recording in a child process that destroys its application
# object while the recording runs; this is that child.
movira_engine_test_child(record_teardown_child MOVIRA_RECORD_TEARDOWN_CHILD)
