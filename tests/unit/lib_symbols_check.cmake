# Checks the freestanding objects of the routine library (lib/):
#  1. linked together (ld -r), they leave no undefined symbol but the compiler's own helpers and the one
#     outside routine the library is meant to call (the console's warning, used by memcpy);
#  2. no object refers to the C names memcpy/memmove/memset/memcmp: a copy or fill loop that the compiler
#     replaced by such a call would end up calling itself through the exported symbols;
#  3. the same reference check does flag a canary object compiled with loop-pattern replacement forced on,
#     so that check 2 cannot pass by looking at nothing.
# Run as: cmake -DOBJECTS=a.o|b.o -DCANARY=c.o -DNM=nm -DREADELF=readelf -DLD=ld -DWORK=dir -P this-file
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" objects "${OBJECTS}")
set(lib_objects "")
foreach(o ${objects})
  if(o MATCHES "/lib/[^/]+\\.o$")
    list(APPEND lib_objects ${o})
  endif()
endforeach()
list(LENGTH lib_objects n)
if(n LESS 10)
  message(FATAL_ERROR "expected the routine library's objects, found ${n}: ${lib_objects}")
endif()

set(helpers "^(_GLOBAL_OFFSET_TABLE_|__x86\\.get_pc_thunk\\..*|__u?divdi3|__u?moddi3|__udivmoddi4)$")
set(peers "^(_ZN5tarno12console_warnEPKc)$")
set(c_names "memcpy|memmove|memset|memcmp")

file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${LD} -m elf_i386 -r -o ${WORK}/routine_library.o ${lib_objects}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "partial link failed: ${err}")
endif()
execute_process(COMMAND ${NM} -u ${WORK}/routine_library.o OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed")
endif()
string(REGEX REPLACE "[ \t]*U[ \t]+" "" undefined "${undefined}")
string(REPLACE "\n" ";" undefined "${undefined}")
set(bad "")
foreach(s ${undefined})
  if(s STREQUAL "" OR s MATCHES "${helpers}" OR s MATCHES "${peers}")
    continue()
  endif()
  list(APPEND bad ${s})
endforeach()
if(bad)
  message(FATAL_ERROR "undefined symbols left by the routine library: ${bad}")
endif()
message(STATUS "routine library: ${n} objects, undefined only: ${undefined}")

function(c_name_references object out)
  execute_process(COMMAND ${READELF} -rW ${object} OUTPUT_VARIABLE relocs RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${object}")
  endif()
  string(REGEX MATCHALL "R_386_[A-Z0-9_]+ +[0-9a-f]+ +(${c_names})[ \n]" found "${relocs}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

foreach(o ${lib_objects})
  c_name_references(${o} found)
  if(found)
    message(FATAL_ERROR "${o} calls a C-library name (loop-pattern replacement?): ${found}")
  endif()
endforeach()

c_name_references(${CANARY} found)
if(NOT found)
  message(FATAL_ERROR "the reference check missed the canary's memset call: it would miss a real one")
endif()
message(STATUS "no C-library name referenced; canary caught: ${found}")
