# The layering check on a small made-up runtime with one fault of each kind:
# it must fail and name each offending file and line.
# cmake -DCHECKER=<core_layering> -DDIR=<scratch folder> -P finds_faults.cmake
file(REMOVE_RECURSE ${DIR})
file(WRITE ${DIR}/Core/sim/sim.h "// top\n")
file(WRITE ${DIR}/Core/minilua/lua.h "// public\n")
file(WRITE ${DIR}/Core/minilua/lstate.h "// internal\n")
file(WRITE ${DIR}/Core/graphics/g.h "// graphics\n")
file(WRITE ${DIR}/Core/sound/s.cpp "#include \"lua.h\"\n#include \"graphics/g.h\"\n")
file(WRITE ${DIR}/Core/foundation/f.cpp "#include \"lua.h\"\n#include \"sim/sim.h\"\n#include \"lstate.h\"\n#include <SDL2/SDL.h>\n")
file(WRITE ${DIR}/Core/system/ok.cpp "#include \"sim/../graphics/g.h\"\n#include \"../foundation/f.cpp\"\n")
file(WRITE ${DIR}/Core/graphics/up.cpp "#include \"../sound/s.cpp\"\n")
# Rooms: parent and lower layers, allowed pairs and the layers above are fine;
# a sibling room outside the pairs and a room used by its parent are not.
file(WRITE ${DIR}/Core/system/system.h "// parent\n")
file(WRITE ${DIR}/Core/system/web/w.h "#include \"system/system.h\"\n#include \"../system.h\"\n#include \"graphics/g.h\"\n")
file(WRITE ${DIR}/Core/system/launcher/l.h "#include \"system/web/w.h\"\n#include \"../web/w.h\"\n")
file(WRITE ${DIR}/Core/system/lua/b.h "#include \"system/launcher/l.h\"\n#include \"system/web/w.h\"\n")
file(WRITE ${DIR}/Core/system/game_launch.cpp "#include \"system/lua/b.h\"\n")
file(WRITE ${DIR}/Core/gameapi/api.cpp "#include \"system/web/w.h\"\n#include \"system/lua/b.h\"\n")
file(WRITE ${DIR}/Core/system/web/up.cpp "#include \"system/launcher/l.h\"\n#include \"../lua/b.h\"\n")
file(WRITE ${DIR}/Core/system/step.cpp "#include \"system/web/w.h\"\n")
execute_process(COMMAND ${CHECKER} ${DIR}/Core RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the faults went unnoticed")
endif()
foreach(expected "sound/s.cpp:2:" "foundation/f.cpp:2:" "foundation/f.cpp:3:" "foundation/f.cpp:4:"
                 "graphics/up.cpp:1:" "system/web/up.cpp:1:" "system/web/up.cpp:2:" "system/step.cpp:1:"
                 "8 include(s)")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no report of ${expected}")
  endif()
endforeach()
