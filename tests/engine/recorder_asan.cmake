# AddressSanitizer build of the video recorder's tests and its soak test: the frames, the
# colour conversion's buffers and the macroblock flags handed to x264 are checked while
# the encoder's threads work. Only the sources the recorder needs are compiled again (at
# -O1); the libraries stay uninstrumented. A freed block is filled with 0x01, which x264
# reads as "unchanged macroblock": flags it read after they were freed show as stale
# pictures in the soak test's decoded file.
find_package(spdlog REQUIRED)
pkg_check_modules(MOVIRA_ASAN_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample x264)

set(recorder_asan_media_sources)
foreach(name AudioBlockConverter AudioEncoder CafPacketTable FFmpegUtil MediaFileType MediaProbe MediaRemux MediaTime MediaWriter PauseTimeline RgbToYuv SampleBuffer
             VideoFrameConverter X264Encoder)
  list(APPEND recorder_asan_media_sources "${PROJECT_SOURCE_DIR}/src/platform/media/${name}.cpp")
endforeach()
add_executable(recorder_asan_tests
  ${recorder_asan_media_sources}
  "${PROJECT_SOURCE_DIR}/src/platform/core/Error.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/Log.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/DispatchQueue.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/MainThreadCheck.cpp"
  "${PROJECT_SOURCE_DIR}/src/platform/core/ShutdownSequence.cpp"
  "${PROJECT_SOURCE_DIR}/src/engine/QVVideoEncoder.cpp"
  "${PROJECT_SOURCE_DIR}/src/engine/QVVideoRecorder.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/video_recorder_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/recorder_soak.cpp")
target_include_directories(recorder_asan_tests PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
target_compile_options(recorder_asan_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer -O1 -g)
target_link_options(recorder_asan_tests PRIVATE -fsanitize=address)
target_link_libraries(recorder_asan_tests PRIVATE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Test GTest::gtest spdlog::spdlog PkgConfig::MOVIRA_ASAN_FFMPEG)
gtest_discover_tests(recorder_asan_tests
  TEST_PREFIX "asan."
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS soak
             TIMEOUT 1500
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:max_free_fill_size=1048576:free_fill_byte=1")
