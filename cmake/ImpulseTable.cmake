# The engine's band-limited impulse: its least-squares design runs once at build time, in
# make_impulse_table, and engine/core compiles the table it writes, so that no process pays for
# the solve. The generator is built with the same compiler and options as the engine, and the
# tests hold the compiled table bit for bit equal to the design computed at run time.
add_executable(make_impulse_table tools/impulse/main.cpp engine/core/ZxBandLimitedImpulseDesign.cpp)
target_include_directories(make_impulse_table PRIVATE ${CMAKE_SOURCE_DIR})
set(impulse_table_cpp ${CMAKE_BINARY_DIR}/generated/ZxBandLimitedImpulseTable.cpp)
add_custom_command(
    OUTPUT ${impulse_table_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:make_impulse_table> ${impulse_table_cpp}
    DEPENDS make_impulse_table
    COMMENT "Computing the band-limited impulse table"
    VERBATIM)
target_sources(lumora_engine_core PRIVATE ${impulse_table_cpp})
