# The sound engine's public headers back the C game interface's sound tables:
# the C compiler must accept each of them on its own.
foreach(header SoundSource SoundEffect VXSynthSignal SoundChannel SoundLib SoundSequence AudioSample IMAADPCM
               SamplePlayer FilePlayer VXSynthEnvelope VXSynthLFO VXSynth SynthInstrument SoundEffects
               DelayLine)
  add_test(NAME sound_${header}_header_is_c
    COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Werror -fsyntax-only -I${PROJECT_SOURCE_DIR}/Core
            -x c -include sound/${header}.h /dev/null)
  set_tests_properties(sound_${header}_header_is_c PROPERTIES LABELS sound)
endforeach()
