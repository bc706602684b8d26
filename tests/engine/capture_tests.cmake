# The capture tests drive the test display's pointer and read its pixels through xcb.
pkg_check_modules(MOVIRA_ENGINE_CAPTURE_TEST_XCB REQUIRED IMPORTED_TARGET xcb xcb-xtest)
target_link_libraries(engine_tests PRIVATE PkgConfig::MOVIRA_ENGINE_CAPTURE_TEST_XCB)
