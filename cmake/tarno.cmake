# Shared build rules: the freestanding target build, the -m32 sanitized host build, unit tests and fuzz targets.
#
# Areas call:
#   tarno_add_sources(SOURCES a.cpp b.S ... [LIB] [TARGET_ONLY] [HOST_ONLY])
#       adds sources to the target objects (tarno_target / tarno_target_lib) and the host library (tarno_host).
#       LIB marks routine-library files (compiled with -fno-tree-loop-distribute-patterns on the target).
#   tarno_unit_test(NAME name SOURCES ... [LIBS ...])
#   tarno_fuzz_target(NAME name SOURCES ... [CORPUS dir] [SECONDS n])
#   tarno_boot_test(NAME name COMMAND ... [TIMEOUT s])
#
# Area files are included in name order; tarno_finish() creates the libraries once all sources are known.

# How the stage's code is generated, shared with the -m32 decoder bench so that it measures the stage's code.
# -march=i686 alone also tunes for that processor, for which GCC never emits a conditional move; the stage
# runs on current processors, so it is tuned for them while the instruction set stays i686.
set(TARNO_TARGET_CODE_FLAGS -m32 -march=i686 -mtune=generic -mno-sse -mno-mmx -O2 -fpie -fno-strict-aliasing)
set(TARNO_TARGET_FLAGS
  ${TARNO_TARGET_CODE_FLAGS} -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mno-80387
  -fvisibility=hidden -nostdlib -g -Wall -Wextra
  -include ${CMAKE_SOURCE_DIR}/include/target_visibility.h
  -DTARNO_TARGET=1)
set(TARNO_TARGET_ASM_FLAGS -m32 -fpie -DTARNO_TARGET=1)
set(TARNO_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(TARNO_HOST_FLAGS -m32 -std=c++20 -g -O1 -Wall -Wextra -fno-strict-aliasing -DTARNO_HOST=1 ${TARNO_SANITIZE})

set_property(GLOBAL PROPERTY TARNO_TARGET_SOURCES "")
set_property(GLOBAL PROPERTY TARNO_TARGET_LIB_SOURCES "")
set_property(GLOBAL PROPERTY TARNO_HOST_SOURCES "")
set_property(GLOBAL PROPERTY TARNO_UNIT_TESTS "")

function(tarno_add_sources)
  cmake_parse_arguments(A "LIB;TARGET_ONLY;HOST_ONLY" "" "SOURCES" ${ARGN})
  set(abs "")
  foreach(s ${A_SOURCES})
    get_filename_component(p ${s} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND abs ${p})
  endforeach()
  if(NOT A_HOST_ONLY)
    if(A_LIB)
      set_property(GLOBAL APPEND PROPERTY TARNO_TARGET_LIB_SOURCES ${abs})
    else()
      set_property(GLOBAL APPEND PROPERTY TARNO_TARGET_SOURCES ${abs})
    endif()
  endif()
  if(NOT A_TARGET_ONLY)
    set_property(GLOBAL APPEND PROPERTY TARNO_HOST_SOURCES ${abs})
  endif()
endfunction()

# Unit tests are created after the libraries exist (tarno_finish), so record them first.
function(tarno_unit_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(abs "")
  foreach(s ${A_SOURCES})
    get_filename_component(p ${s} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND abs ${p})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TARNO_UNIT_TESTS ${A_NAME})
  set_property(GLOBAL PROPERTY TARNO_UNIT_TEST_${A_NAME}_SOURCES ${abs})
  set_property(GLOBAL PROPERTY TARNO_UNIT_TEST_${A_NAME}_LIBS ${A_LIBS})
endfunction()

# libFuzzer targets are built with clang (-m32, ASan, UBSan) straight from the listed sources.
find_program(TARNO_CLANGXX NAMES clang++-14 clang++ REQUIRED)
function(tarno_fuzz_target)
  cmake_parse_arguments(A "" "NAME;CORPUS;SECONDS" "SOURCES;FLAGS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  set(abs "")
  foreach(s ${A_SOURCES})
    get_filename_component(p ${s} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND abs ${p})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${A_NAME})
  # One clang command compiles and links all sources, so no depfile covers them all: depend on every header
  # of the tree instead (over-approximate, but never stale).
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/include/*.h ${CMAKE_SOURCE_DIR}/lib/*.h ${CMAKE_SOURCE_DIR}/decompressor/*.h
    ${CMAKE_SOURCE_DIR}/efi_stub/*.h
    ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/image/*.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${TARNO_CLANGXX} -m32 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -DTARNO_HOST=1 -DTARNO_FUZZ=1
            -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include ${A_FLAGS} ${abs} -o ${out}
    DEPENDS ${abs} ${headers}
    COMMENT "fuzz target ${A_NAME}")
  add_custom_target(fuzz_${A_NAME} ALL DEPENDS ${out})
  set(corpus_args "")
  if(A_CORPUS)
    get_filename_component(c ${A_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    set(corpus_args ${c})
  endif()
  add_test(NAME fuzz.${A_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz ${out} ${A_SECONDS} ${CMAKE_BINARY_DIR}/fuzz/${A_NAME}.work
            ${corpus_args})
  set_tests_properties(fuzz.${A_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# QEMU boots: every one runs under a hard timeout inside the command itself; ctest's timeout is a backstop.
function(tarno_boot_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "COMMAND;DEPENDS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME boot.${A_NAME} COMMAND ${A_COMMAND})
  set_tests_properties(boot.${A_NAME} PROPERTIES LABELS boot TIMEOUT ${A_TIMEOUT})
endfunction()

function(tarno_finish)
  get_property(tsrc GLOBAL PROPERTY TARNO_TARGET_SOURCES)
  get_property(lsrc GLOBAL PROPERTY TARNO_TARGET_LIB_SOURCES)
  get_property(hsrc GLOBAL PROPERTY TARNO_HOST_SOURCES)

  if(NOT lsrc)
    set(lsrc ${CMAKE_SOURCE_DIR}/include/records_check.cpp)
  endif()
  # Freestanding 32-bit objects for the image (linked by the image-assembly step with image/stage.ld).
  add_library(tarno_target_lib OBJECT ${lsrc})
  add_library(tarno_target OBJECT ${tsrc})
  foreach(t tarno_target_lib tarno_target)
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_compile_options(${t} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${TARNO_TARGET_FLAGS}>
      $<$<COMPILE_LANGUAGE:ASM>:${TARNO_TARGET_ASM_FLAGS}>)
  endforeach()
  target_compile_options(tarno_target_lib PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-tree-loop-distribute-patterns>)

  # The list of all objects of the 32-bit part, for the image-assembly step (which links them itself).
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/stage_objects.txt
    CONTENT "$<JOIN:$<TARGET_OBJECTS:tarno_target_lib>;$<TARGET_OBJECTS:tarno_target>,\n>\n")
  add_custom_target(stage_objects ALL DEPENDS tarno_target_lib tarno_target)

  # The same sources, -m32 with sanitizers, for host tests.
  set(hcxx "")
  foreach(s ${hsrc})
    if(NOT s MATCHES "\\.S$")
      list(APPEND hcxx ${s})
    endif()
  endforeach()
  add_library(tarno_host STATIC ${hcxx})
  target_include_directories(tarno_host PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(tarno_host PUBLIC ${TARNO_HOST_FLAGS})
  target_link_options(tarno_host PUBLIC -m32 ${TARNO_SANITIZE})

  get_property(tests GLOBAL PROPERTY TARNO_UNIT_TESTS)
  foreach(n ${tests})
    get_property(src GLOBAL PROPERTY TARNO_UNIT_TEST_${n}_SOURCES)
    get_property(libs GLOBAL PROPERTY TARNO_UNIT_TEST_${n}_LIBS)
    add_executable(${n} ${src})
    target_link_libraries(${n} PRIVATE ${libs} tarno_host gmock gtest_main)
    add_test(NAME unit.${n} COMMAND ${n})
    set_tests_properties(unit.${n} PROPERTIES LABELS unit TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()
