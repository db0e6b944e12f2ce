# The application's seam check on a small made-up tree with one fault of
# each kind (a Core/ header outside the room's seam, another room's seam, an
# include of window/, a pair of rooms not allowed): it must fail and name each
# offending file and line, and pass the allowed includes.
# cmake -DCHECKER=<source_seam> -DDIR=<scratch folder> -P source_seam_finds_faults.cmake
file(REMOVE_RECURSE ${DIR})
file(WRITE ${DIR}/Core/minilua/lua.h "// public\n")
file(WRITE ${DIR}/Core/minilua/lauxlib.h "// public\n")
file(WRITE ${DIR}/Core/luahost/game_lua_state.h "// the game's state\n")
file(WRITE ${DIR}/Core/foundation/platform.h "// services\n")
file(WRITE ${DIR}/source/console/RuntimeSeam.h "#include \"luahost/game_lua_state.h\"\n#include \"foundation/platform.h\"\n")
file(WRITE ${DIR}/source/debugger/RuntimeSeam.h "#include \"luahost/game_lua_state.h\"\n")
file(WRITE ${DIR}/source/Top.h "#include \"foundation/platform.h\"\n")
file(WRITE ${DIR}/source/window/MainFrame.h "// the window\n")
file(WRITE ${DIR}/source/shared/MainWindow.h "// its interface\n")
file(WRITE ${DIR}/source/shared/PauseReason.cpp "#include \"window/MainFrame.h\"\n")
file(WRITE ${DIR}/source/app/ByteBuffer.h "// a buffer\n")
file(WRITE ${DIR}/source/sampler/SamplerThread.h "// the sampler\n")
file(WRITE ${DIR}/source/window/Menus.cpp
  "#include \"window/MainFrame.h\"\n#include \"MainFrame.h\"\n#include \"sampler/SamplerThread.h\"\n#include \"app/ByteBuffer.h\"\n")
file(WRITE ${DIR}/source/app/SimulatorApp.cpp "#include \"window/MainFrame.h\"\n")
file(WRITE ${DIR}/source/debugger/ok.cpp
  "#include \"RuntimeSeam.h\"\n#include \"debugger/RuntimeSeam.h\"\n#include \"minilua/lua.h\"\n#include \"lauxlib.h\"\n#include <wx/string.h>\n#include \"shared/MainWindow.h\"\n#include \"app/ByteBuffer.h\"\n")
file(WRITE ${DIR}/source/console/bad.cpp
  "#include \"RuntimeSeam.h\"\n#include \"luahost/game_lua_state.h\"\n#include <foundation/platform.h>\n#include \"window/MainFrame.h\"\n#include \"debugger/RuntimeSeam.h\"\n#include \"sampler/SamplerThread.h\"\n")
file(WRITE ${DIR}/source/console/bad.h "#include \"../../Core/foundation/platform.h\"\n#include \"../window/MainFrame.h\"\n")
execute_process(COMMAND ${CHECKER} ${DIR}/source ${DIR}/Core RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the faults went unnoticed")
endif()
foreach(expected "console/bad.cpp:2:" "console/bad.cpp:3:" "console/bad.cpp:4:" "console/bad.cpp:5:"
                 "console/bad.cpp:6:" "console/bad.h:1:" "console/bad.h:2:" "source/Top.h:1:"
                 "app/SimulatorApp.cpp:1:" "shared/PauseReason.cpp:1:" "10 include(s)")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no report of ${expected}")
  endif()
endforeach()
