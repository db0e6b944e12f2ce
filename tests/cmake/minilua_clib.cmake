# A C library (compiled as C, with unwind tables) whose functions raise Lua
# errors, for the interpreter's error-unwinding tests. Its lua_* references
# are resolved by the test program that links it.
add_library(vx_core_errlib SHARED ${CMAKE_CURRENT_SOURCE_DIR}/minilua/clib/core_errlib.c)
target_include_directories(vx_core_errlib PRIVATE ${PROJECT_SOURCE_DIR}/Core/minilua ${PROJECT_SOURCE_DIR}/Core)
target_compile_options(vx_core_errlib PRIVATE -fexceptions)
if(TARGET test_minilua)
  target_link_libraries(test_minilua PRIVATE vx_core_errlib)
endif()
