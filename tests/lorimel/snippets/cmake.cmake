cmake_minimum_required(VERSION 3.20)
project(demo LANGUAGES CXX)

# Options
option(DEMO_TESTS "Build the tests" ON)
set(SOURCES src/main.cpp src/util.cpp)

add_executable(demo ${SOURCES})
target_compile_definitions(demo PRIVATE "VERSION=\"${PROJECT_VERSION}\"")
target_link_libraries(demo PUBLIC $<$<CONFIG:Debug>:asan>)
if(DEMO_TESTS AND EXISTS "${CMAKE_SOURCE_DIR}/tests")
  add_subdirectory(tests)
endif()
