# Automation objects, interface declarations, dispatch from type
# information, type libraries and the error convention of COM methods.
target_sources(comrt PRIVATE
  AutoClass.cpp AutoObject.cpp ComMethod.cpp DispatchCall.cpp TypeInfo.cpp TypeLib.cpp
  TypeLibRegistration.cpp)

if(QUARV_TESTS)
  # A module that exports the test library, for LoadTypeLib.
  add_library(com_objects_test_module MODULE tests/ObjectTestModule.cpp)
  target_link_libraries(com_objects_test_module PRIVATE comrt)
endif()

quarv_test(com_objects_test
  SOURCES tests/ObjectTest.cpp tests/DispatchTest.cpp tests/TypeLibTest.cpp
  LIBS comrt)
if(QUARV_TESTS)
  add_dependencies(com_objects_test com_objects_test_module)
  target_compile_definitions(com_objects_test PRIVATE
    QUARV_TEST_TYPELIB_MODULE="$<TARGET_FILE:com_objects_test_module>")
endif()

quarv_fuzzer(fuzz_invoke SOURCES fuzz/FuzzInvoke.cpp LIBS comrt)
