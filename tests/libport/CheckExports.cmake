# SPDX-License-Identifier: GPL-3.0-or-later
# The library's dynamic interface: its soname, and the five C functions as its only exports.
# cmake -DLIBRARY=<file> -DNM=<nm> -DOBJDUMP=<objdump> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected CLOSECOM DTR OPENCOM RTS TXD)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "exports are '${exported}', not '${expected}'")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +libport\\.so\\.1\n")
    message(FATAL_ERROR "soname of ${LIBRARY} is not libport.so.1")
endif()
