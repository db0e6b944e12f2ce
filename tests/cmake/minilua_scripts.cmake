# Lua scripts run through the minilua driver (tools/minilua):
# - tests/minilua/lua/*.lua: assert-based scripts per library and language
#   area, with the 32-bit results of this dialect;
# - tests/minilua/lua/diff/*.lua: programs whose output does not depend on
#   the number width, compared byte for byte with the reference lua5.4.
if(TARGET minilua_driver)
  set(VX_LUA_SCRIPT_DIR ${CMAKE_CURRENT_LIST_DIR}/../minilua/lua)
  file(GLOB VX_LUA_SCRIPTS CONFIGURE_DEPENDS ${VX_LUA_SCRIPT_DIR}/*.lua)
  foreach(script ${VX_LUA_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME minilua_lua_${name}
             COMMAND $<TARGET_FILE:minilua_driver> ${name}.lua
             WORKING_DIRECTORY ${VX_LUA_SCRIPT_DIR})
    set_tests_properties(minilua_lua_${name} PROPERTIES LABELS minilua TIMEOUT 120)
  endforeach()

  find_program(VX_LUA54 lua5.4)
  if(VX_LUA54)
    file(GLOB VX_LUA_DIFF_SCRIPTS CONFIGURE_DEPENDS ${VX_LUA_SCRIPT_DIR}/diff/*.lua)
    foreach(script ${VX_LUA_DIFF_SCRIPTS})
      get_filename_component(name ${script} NAME_WE)
      add_test(NAME minilua_diff_${name}
               COMMAND ${CMAKE_COMMAND} -DDRIVER=$<TARGET_FILE:minilua_driver> -DREFERENCE=${VX_LUA54}
                       -DSCRIPT=${name}.lua -DDIR=${VX_LUA_SCRIPT_DIR}/diff
                       -DOUT=${CMAKE_CURRENT_BINARY_DIR}/minilua_diff_${name}
                       -P ${VX_LUA_SCRIPT_DIR}/diff/compare.cmake)
      set_tests_properties(minilua_diff_${name} PROPERTIES LABELS minilua TIMEOUT 120)
    endforeach()
  else()
    message(STATUS "lua5.4 not found: differential Lua tests are not registered")
  endif()
endif()
