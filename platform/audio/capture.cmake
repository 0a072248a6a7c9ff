# The capture side of the audio stand-in: the engine over libpulse and the
# streaming converter over soxr.
add_library(platform_audio_capture audio_engine.cpp audio_converter.cpp)
target_link_libraries(platform_audio_capture PUBLIC platform_error PRIVATE PkgConfig::PULSE PkgConfig::SOXR)

add_gtest_binary(audio_converter_tests LABEL micavel
  SOURCES tests/audio_converter_test.cpp
  LIBS platform_audio_capture)
