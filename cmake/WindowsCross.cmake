# What a build for Windows from Linux needs beside the cross compiler: the host's header-only CLI11 and GoogleTest built from source.

# CLI11 is headers only, so the host's copy serves, but its folder must not be
# searched for anything else (it holds the host's C library headers): a folder
# of our own holds just a link to it.
find_path(KIVO_HOST_CLI11_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(KIVO_HOST_CLI11_DIR)
  set(kivo_cli11_dir ${CMAKE_BINARY_DIR}/host-include)
  file(MAKE_DIRECTORY ${kivo_cli11_dir})
  file(CREATE_LINK ${KIVO_HOST_CLI11_DIR}/CLI ${kivo_cli11_dir}/CLI SYMBOLIC)
  set(CLI11_INCLUDE_DIR ${kivo_cli11_dir} CACHE PATH "CLI11 headers for the cross build" FORCE)
endif()

# GoogleTest compiled with the cross compiler from the source that Debian ships.
if(KIVO_BUILD_TESTS)
  set(KIVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
  if(NOT EXISTS ${KIVO_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found in ${KIVO_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KIVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  # find_package(GTest) takes these targets through a configuration file that only says they are there.
  set(kivo_gtest_config ${CMAKE_BINARY_DIR}/gtest-config)
  file(WRITE ${kivo_gtest_config}/GTestConfig.cmake "# GoogleTest is built as part of this project.\n")
  set(GTest_DIR ${kivo_gtest_config} CACHE PATH "" FORCE)
  # Listing the tests runs the test program, under Wine here: do it when the tests run, not at every build.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
