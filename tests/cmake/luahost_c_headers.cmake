# The header of the sprite functions shared with C games is read by C code
# too: the C compiler must accept it on its own.
add_test(NAME luahost_vc_sprite_header_is_c
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Werror -fsyntax-only -I${PROJECT_SOURCE_DIR}/Core
          -x c -include luahost/vc_sprite.h /dev/null)
set_tests_properties(luahost_vc_sprite_header_is_c PROPERTIES LABELS luahost)
