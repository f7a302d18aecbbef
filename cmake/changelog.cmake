cmake_minimum_required(VERSION 3.25)  # "@NAME@" in quoted arguments is text, not a variable
# Writes the changelog SOURCE compressed (as Debian wants) to OUTPUT, with @VERSION@ (its top
# entry's version) replaced by VERSION, the version of this build, so that the package's changelog
# and the package agree. Run with cmake -DSOURCE=... -DOUTPUT=... -DVERSION=... -P.
file(READ "${SOURCE}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.text" "${text}")
execute_process(COMMAND gzip -9 -n -c "${OUTPUT}.text" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}.text")
endif()
file(REMOVE "${OUTPUT}.text")
