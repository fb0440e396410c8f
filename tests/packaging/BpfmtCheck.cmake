# cmake -DBPFMT=... -DSOURCE_DIR=... -DFILES=a;b -P BpfmtCheck.cmake
# Passes when bpfmt parses every file and finds each in canonical form. `bpfmt -l` lists the files
# whose formatting differs and exits 0 all the same, so its output must be empty.
if(NOT BPFMT)
    message("bpfmt not found: install blueprint-tools (scripts/setup)")
    return()
endif()
execute_process(COMMAND ${BPFMT} -l ${FILES} WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "bpfmt cannot parse the files (exit ${status}):\n${errors}")
endif()
if(NOT listed STREQUAL "")
    message(FATAL_ERROR "not in bpfmt's canonical form (bpfmt -w FILE rewrites it):\n${listed}")
endif()
