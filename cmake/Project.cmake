# Shared CMake helpers.

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt; with
# EXCLUDE_FROM_ALL, their targets are declared but built only when named.
function(quenza_add_subdirectories dir)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  if(NOT EXISTS ${dir})
    return()
  endif()
  set(exclude)
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child} ${exclude})
    endif()
  endforeach()
endfunction()

# Warnings for our own code only (third-party headers are included as SYSTEM).
# -Wshadow: a name that hides another (a parameter named like a member, an
# inner local like an outer one) is how a write lands in the wrong variable.
function(quenza_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()

# quenza_library(NAME SOURCES... [DEPS libs...] [PUBLIC_HEADERS headers...]):
# a static library of one subsystem, in src/<folder>/. Other targets include
# only its PUBLIC_HEADERS (paths relative to the folder), as <folder/header>;
# the rest of its headers are its own, and a program or library that reaches
# for one fails to build. A public header may include only public headers of
# its own library. White-box tests, fuzz targets and benchmarks see the
# internals of the libraries they link (quenza_internals_of).
#
# The compiler finds each header set through a folder of links in the build
# tree, so the sources keep their layout and their include lines.
function(quenza_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_HEADERS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(public ${CMAKE_BINARY_DIR}/include/public/${folder})
  set(private ${CMAKE_BINARY_DIR}/include/private/${folder})
  file(REMOVE_RECURSE ${public} ${private})
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${name}: public header ${header} does not exist")
    endif()
    get_filename_component(dir ${public}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public}/${folder}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${public} ${private})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${private}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${public} PRIVATE ${private})
  set_target_properties(${name} PROPERTIES QUENZA_INTERNALS ${private})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quenza_warnings(${name})
endfunction()

# quenza_usage_read_ahead(TARGET USAGEFILE NAMESPACE): TARGET's sources may
# include "<folder>/usage_read_ahead.hpp", which defines
# NAMESPACE::USAGE_READ_AHEAD, the usage text in USAGEFILE read ahead by
# parley-read-ahead when the program is built (parley/read_ahead.hpp).
function(quenza_usage_read_ahead target usage_file namespace)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(dir ${CMAKE_BINARY_DIR}/include/read_ahead/${target})
  set(header ${dir}/${folder}/usage_read_ahead.hpp)
  file(MAKE_DIRECTORY ${dir}/${folder})
  add_custom_command(OUTPUT ${header}
    COMMAND parley-read-ahead ${usage_file} ${header} ${namespace}
    DEPENDS parley-read-ahead ${usage_file}
    COMMENT "Reading ahead the usage text of ${folder}")
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${dir})
  # (White-box tests see it as they see the library's own headers.)
  set_property(TARGET ${target} APPEND PROPERTY QUENZA_INTERNALS ${dir})
endfunction()

# quenza_internals_of(TARGET libs...): TARGET may include every header of
# each of our libraries among libs (a white-box test of their internals).
function(quenza_internals_of target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},QUENZA_INTERNALS>)
    endif()
  endforeach()
endfunction()

# quenza_tool(NAME SOURCES... [DEPS libs...]): a program in build/bin.
function(quenza_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  quenza_warnings(${name})
endfunction()

# quenza_linker_reads_link_order(RESULT): whether the link-order lists are
# applied (QUENZA_LINK_ORDER) and the linker reads them: a list only adds
# sections placed before the default ones (INSERT BEFORE), which not every
# linker takes (gold does not). Programs linked by one that does not keep
# the default order.
function(quenza_linker_reads_link_order result)
  if(NOT QUENZA_LINK_ORDER)
    set(${result} OFF PARENT_SCOPE)
    return()
  endif()
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/link-order-probe.ld)
  file(WRITE ${probe} "SECTIONS\n{\n  .text.run : {\n    *(.text.quenza_probe)\n  }\n}\nINSERT BEFORE .text;\n")
  if(NOT DEFINED QUENZA_LINKER_READS_LINK_ORDER)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-T,${probe})
    check_cxx_source_compiles("int main() { return 0; }" QUENZA_LINKER_READS_LINK_ORDER)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(NOT QUENZA_LINKER_READS_LINK_ORDER)
      message(STATUS "The linker does not read the link-order lists: programs keep the default order")
    endif()
  endif()
  set(${result} ${QUENZA_LINKER_READS_LINK_ORDER} PARENT_SCOPE)
endfunction()

# quenza_quick_start(NAME [STATIC]): links the program NAME for short,
# frequent runs (a document rendered from the command line, a file
# inspected). With the C++ runtime linked in, only the parts it uses are
# loaded and the loader resolves no symbols against the shared runtime, which
# takes about half a millisecond and a megabyte of resident pages off every
# start; its address fix-ups, packed, are a few kilobytes to read instead of
# hundreds. PCRE2, libyaml and zlib come from their static archives too
# (QUENZA_STATIC_SYSTEM_LIBRARIES), so the loader maps two libraries instead
# of five. Only for programs that load no shared C++ library of their own,
# which would bring the shared runtime back beside the linked one. Sanitized
# builds keep the shared runtime their checkers expect.
#
# STATIC links the C library in as well, where its static archive is
# installed: no loader, no shared library mapped, and fewer pages touched
# (about 0.4 ms of a 2 ms run); sections nothing reaches are left out (half
# a megabyte less resident). The program still loads at an address of its
# own each run (a static PIE, which fixes up its own addresses at start for
# about 1 % of such a run): programs that read hostile documents keep the
# randomised layout every other program here has. Only for programs that neither load shared libraries nor look
# up accounts or hosts through the C library, which in a program linked
# this way needs shared modules of the exact C library it was built with.
function(quenza_quick_start name)
  cmake_parse_arguments(ARG "STATIC" "" "" ${ARGN})
  if(QUENZA_FUZZ)
    return()
  endif()
  set_target_properties(${name} PROPERTIES QUENZA_STATIC_SYSTEM_LIBRARIES ON)
  # The code and read-only data the program uses on everyday documents go
  # first, together (data/link-order, written by scripts/link-order): a
  # short run then touches a third fewer pages of code. The link map the
  # list is made from is written beside.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/link-maps)
  target_link_options(${name} PRIVATE -Wl,-Map,${CMAKE_BINARY_DIR}/link-maps/${name}.map)
  # A list added or removed re-runs CMake before anything is built, so the
  # link never names a list that is gone.
  file(GLOB lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/link-order/*.ld)
  set(order ${PROJECT_SOURCE_DIR}/data/link-order/${name}.ld)
  quenza_linker_reads_link_order(reads)
  if(reads AND order IN_LIST lists)
    target_link_options(${name} PRIVATE -Wl,-T,${order})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
  if(ARG_STATIC)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }" QUENZA_LINKS_STATIC_PIE)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(QUENZA_LINKS_STATIC_PIE)
      target_link_options(${name} PRIVATE -static-pie -Wl,--gc-sections)
      # Relative relocations packed, as below: the program's own fix-up at
      # start reads a bitmap instead of a record per address. Only the C
      # library's start-up code reads them here, so a program built so must
      # run, not just link.
      include(CheckCXXSourceRuns)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
      check_cxx_source_runs("#include <cstdio>\nconst char* const kText[] = {\"\"};\nint main() { std::puts(kText[0]); }"
                            QUENZA_RUNS_STATIC_PIE_PACKED)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(QUENZA_RUNS_STATIC_PIE_PACKED)
        target_link_options(${name} PRIVATE -Wl,-z,pack-relative-relocs)
      endif()
      return()
    endif()
  endif()
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QUENZA_LINKER_PACKS_RELOCS)
  if(QUENZA_LINKER_PACKS_RELOCS)
    target_link_options(${name} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# quenza_test(NAME SOURCES... [DEPS libs...]): a GoogleTest binary whose
# cases are registered with CTest. Tests run with the source tree's test
# data directory in QUENZA_TEST_DATA and build/bin in QUENZA_BIN.
function(quenza_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  quenza_internals_of(${name} ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE
    QUENZA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENZA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  quenza_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QUENZA_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# quenza_address_sanitizer(RESULT): whether the compiler builds and links
# with AddressSanitizer. quenza_address_checked(NAME): the target NAME's own
# code built with it (the libraries it links run without the checker).
function(quenza_address_sanitizer result)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=address)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address)
  check_cxx_source_compiles("int main() { return 0; }" QUENZA_HAVE_ASAN)
  set(${result} ${QUENZA_HAVE_ASAN} PARENT_SCOPE)
endfunction()

function(quenza_address_checked name)
  target_compile_options(${name} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=address)
endfunction()

# quenza_bench(NAME SOURCES... [DEPS libs...]): a Google Benchmark binary in
# build/bench (run by `make bench`).
function(quenza_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  quenza_internals_of(${name} ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  quenza_warnings(${name})
endfunction()

# quenza_fuzzer(NAME SOURCES... [DEPS libs...]): a libFuzzer target, built
# only with -DQUENZA_FUZZ=ON and clang (see `make fuzz`).
function(quenza_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  quenza_internals_of(${name} ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# quenza_system_library(NAME MODULE ARCHIVE): finds the pkg-config module
# MODULE (as the imported target PkgConfig::NAME) and sets NAME_LINK to what
# a library lists to link it: the shared library, except in a program whose
# QUENZA_STATIC_SYSTEM_LIBRARIES property is on, which takes the static
# archive ARCHIVE instead when it is installed (one library fewer for the
# loader to find, map and bind at every start).
function(quenza_system_library name module archive)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${module})
  find_library(${name}_ARCHIVE NAMES ${archive})
  if(${name}_ARCHIVE)
    set(${name}_LINK
      "$<IF:$<BOOL:$<TARGET_PROPERTY:QUENZA_STATIC_SYSTEM_LIBRARIES>>,${${name}_ARCHIVE},PkgConfig::${name}>"
      PARENT_SCOPE)
  else()
    set(${name}_LINK PkgConfig::${name} PARENT_SCOPE)
  endif()
endfunction()
