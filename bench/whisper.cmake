add_executable(whisper_bench whisper_bench.cpp)
target_link_libraries(whisper_bench PRIVATE engine_whisper test_support)
target_compile_definitions(whisper_bench PRIVATE WHISPER_MAKE_MODEL="${CMAKE_SOURCE_DIR}/tools/whisper/make_model.py")
