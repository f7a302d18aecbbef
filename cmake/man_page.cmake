cmake_minimum_required(VERSION 3.25)  # "@NAME@" in quoted arguments is text, not a variable
# Turns the scdoc source SOURCE into the compressed man page OUTPUT, with @VERSION@ replaced by
# the version in VERSION_TEXT, @DATADIR@ and @MODULEDIR@ by the installed data and module folders.
# Run with cmake -DSOURCE=... -DOUTPUT=... -DVERSION_TEXT=... -DDATADIR=... -DMODULEDIR=...
# -DSCDOC=... -P. scdoc dates the page by SOURCE_DATE_EPOCH when it is set.
file(STRINGS "${VERSION_TEXT}" version LIMIT_COUNT 1)
file(READ "${SOURCE}" text)
string(REPLACE "@VERSION@" "${version}" text "${text}")
# The installed folders, as the build's prefix puts them.
string(REPLACE "@DATADIR@" "${DATADIR}" text "${text}")
string(REPLACE "@MODULEDIR@" "${MODULEDIR}" text "${text}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}.scd" "${text}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUTPUT}.scd" OUTPUT_FILE "${OUTPUT}.roff"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
execute_process(COMMAND gzip -9 -n -c "${OUTPUT}.roff" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}.roff")
endif()
file(REMOVE "${OUTPUT}.scd" "${OUTPUT}.roff")
