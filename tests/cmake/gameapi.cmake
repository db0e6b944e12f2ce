# The C game interface: its headers must be C (each alone, as a game
# includes them from the SDK folder), their slot order must match the
# checked-in slot list, and a small C game is built into "vxex.so" inside
# two fixture bundles (a C game, and a C game with Lua code) for test_gameapi,
# beside a small C system app.
foreach(header vxapi vxapi_types vxapi_system vxapi_graphics vxapi_sprite vxapi_sound vxapi_lua vxapi_json
               vxapi_network)
  add_test(NAME gameapi_${header}_header_is_c
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only -I${VX_SDK_INCLUDE_DIR}
            -x c -include ${header}.h /dev/null)
  set_tests_properties(gameapi_${header}_header_is_c PROPERTIES LABELS gameapi)
endforeach()

add_test(NAME gameapi_slots_match_headers
  COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER} -DINCLUDE=${VX_SDK_INCLUDE_DIR}
          -DSLOTS=${CMAKE_CURRENT_SOURCE_DIR}/gameapi/gameapi_slots.txt -DOUT=${CMAKE_CURRENT_BINARY_DIR}/gameapi_slots
          -P ${CMAKE_CURRENT_SOURCE_DIR}/gameapi/check_slots.cmake)
set_tests_properties(gameapi_slots_match_headers PROPERTIES LABELS gameapi)

set(VX_CGAME ${CMAKE_CURRENT_BINARY_DIR}/gameapi/CGame.vxx)
set(VX_CLUAGAME ${CMAKE_CURRENT_BINARY_DIR}/gameapi/CLuaGame.vxx)
add_library(vx_cgame MODULE ${CMAKE_CURRENT_SOURCE_DIR}/gameapi/cgame/game.c)
set_target_properties(vx_cgame PROPERTIES PREFIX "" OUTPUT_NAME vxex SUFFIX ".so" C_STANDARD 99
  LIBRARY_OUTPUT_DIRECTORY ${VX_CGAME})
target_include_directories(vx_cgame PRIVATE ${VX_SDK_INCLUDE_DIR})
add_dependencies(vx_cgame vx_sdk_headers)
file(WRITE ${VX_CGAME}/vxxinfo "name=CGame\nbundleID=com.vantorix.cgame\nvxxversion=30101\n")
add_custom_command(OUTPUT ${VX_CLUAGAME}/main.vxz ${VX_CLUAGAME}/vxex.so
  COMMAND vxpack -o ${VX_CLUAGAME} -D name=CLuaGame -D bundleID=com.vantorix.cluagame -D vxxversion=30101
          ${CMAKE_CURRENT_SOURCE_DIR}/gameapi/cgame/main.lua
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vx_cgame> ${VX_CLUAGAME}/vxex.so
  DEPENDS vxpack vx_cgame ${CMAKE_CURRENT_SOURCE_DIR}/gameapi/cgame/main.lua VERBATIM)
set(VX_SYSAPP ${CMAKE_CURRENT_BINARY_DIR}/gameapi/SysApp.vxx)
add_library(vx_sysapp MODULE ${CMAKE_CURRENT_SOURCE_DIR}/gameapi/cgame/sysapp.c)
set_target_properties(vx_sysapp PROPERTIES PREFIX "" OUTPUT_NAME vxex SUFFIX ".so" C_STANDARD 99
  LIBRARY_OUTPUT_DIRECTORY ${VX_SYSAPP})
target_include_directories(vx_sysapp PRIVATE ${VX_SDK_INCLUDE_DIR})
add_dependencies(vx_sysapp vx_sdk_headers)
file(WRITE ${VX_SYSAPP}/vxxinfo "name=SysApp\nbundleID=com.vantorix.sysapp\nvxxversion=30101\n")
add_custom_target(vx_cgame_bundles ALL DEPENDS ${VX_CLUAGAME}/main.vxz vx_cgame vx_sysapp)
if(TARGET test_gameapi)
  add_dependencies(test_gameapi vx_cgame_bundles vx_cexample)
  target_compile_definitions(test_gameapi PRIVATE VX_CGAME_BUNDLE="${VX_CGAME}" VX_CLUAGAME_BUNDLE="${VX_CLUAGAME}"
    VX_SYSAPP_BUNDLE="${VX_SYSAPP}")
endif()
