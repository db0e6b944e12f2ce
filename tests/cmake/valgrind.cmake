# The sprite table's walks under valgrind: reads of memory no one wrote do
# not change a picture, so only memcheck sees them. Sanitizer builds cannot
# run under valgrind; there the test is not registered, and its label
# "unsanitized" has CI run it in the release tree instead.
find_program(VX_VALGRIND valgrind)
if(VX_VALGRIND AND NOT VX_SANITIZE AND TARGET test_graphics)
  add_test(NAME graphics_displaylist_memcheck
           COMMAND ${VX_VALGRIND} --error-exitcode=1 --quiet
                   $<TARGET_FILE:test_graphics> --gtest_filter=LCDDisplayList.SpriteTableMatchesPlainWalks:LCDDisplayList.IncrementalRedrawMatchesFullRedraw)
  set_tests_properties(graphics_displaylist_memcheck PROPERTIES LABELS "graphics;unsanitized" TIMEOUT 600)
endif()
