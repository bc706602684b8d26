# ThreadSanitizer build of the video recorder's tests: the recorder's lock, its
# writing queue and the encoder hand-over are checked while video and audio feed
# concurrently with pauses. Only the sources the recorder needs are compiled again
# (at -O1), so the suite stays small; the libraries below stay uninstrumented.
find_package(spdlog REQUIRED)
pkg_check_modules(MOVIRA_TSAN_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample x264)

set(recorder_tsan_media_sources)
foreach(name AudioBlockConverter AudioEncoder CafPacketTable FFmpegUtil MediaFileType MediaProbe MediaRemux MediaTime MediaWriter PauseTimeline RgbToYuv SampleBuffer
             VideoFrameConverter X264Encoder)
  list(APPEND recorder_tsan_media_sources "${PROJECT_SOURCE_DIR}/src/platform/media/${name}.cpp")
endforeach()
add_executable(recorder_tsan_tests
  ${recorder_tsan_media_sources}
  "${PROJECT_SOURCE_DIR}/src/platform/core/Error.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/Log.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/DispatchQueue.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/MainThreadCheck.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/ShutdownSequence.cpp"
  "${PROJECT_SOURCE_DIR}/src/engine/QVVideoEncoder.cpp"
  "${PROJECT_SOURCE_DIR}/src/engine/QVVideoRecorder.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/video_recorder_test.cpp")
target_include_directories(recorder_tsan_tests PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(recorder_tsan_tests PRIVATE -fsanitize=thread -O1 -g)
target_link_options(recorder_tsan_tests PRIVATE -fsanitize=thread)
target_link_libraries(recorder_tsan_tests PRIVATE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Test GTest::gtest spdlog::spdlog PkgConfig::MOVIRA_TSAN_FFMPEG)
gtest_discover_tests(recorder_tsan_tests
  TEST_PREFIX "tsan."
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS engine
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
