# quarv_test(NAME SOURCES... LIBS ...): one GoogleTest program, registered with CTest.
function(quarv_test name)
  if(NOT QUARV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}")
  # tests_<label> builds just the programs of one label (scripts/test --label).
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
endfunction()

# quarv_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target, built only with QUARV_FUZZ.
function(quarv_fuzzer name)
  if(NOT QUARV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# Where cmake --install puts things (cmake/Install.cmake): the system's one
# folder below the prefix.
include(GNUInstallDirs)
set(QUARV_APP_DIR "${CMAKE_INSTALL_LIBDIR}/quarv" CACHE STRING
  "Folder of the installed system, below the prefix")

# The engine settings the tests run with (FIREBIRD): a copy in the build
# folder, because the database layer keeps a copy of the engine's
# character-set module beside them (platform/db/FbEngineFolder.h) and the
# source tree gets none.
configure_file(${PROJECT_SOURCE_DIR}/server/schema/firebird.conf ${PROJECT_BINARY_DIR}/engine/firebird.conf
  COPYONLY)
set(QUARV_TEST_ENGINE_CONFIG "${PROJECT_BINARY_DIR}/engine/firebird.conf")
