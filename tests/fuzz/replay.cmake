# Replays one fuzz target's seeds with its scratch folders under a base of their own, then checks
# that the target removed what it made there.
#
#   cmake -DTARGET=<fuzz binary> -DBASE=<folder> -DSEEDS_FILE=<list of seeds, one a line> -P replay.cmake
file(STRINGS "${SEEDS_FILE}" SEEDS)
file(REMOVE_RECURSE "${BASE}")
file(MAKE_DIRECTORY "${BASE}")
set(ENV{LD_FUZZ_SCRATCH_BASE} "${BASE}")
execute_process(COMMAND "${TARGET}" ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed: ${result}")
endif()
file(GLOB left "${BASE}/*")
if(left)
  message(FATAL_ERROR "scratch folders left behind: ${left}")
endif()
file(REMOVE_RECURSE "${BASE}")
