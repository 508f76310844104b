# Activation: apartments, CoCreateInstance over in-process servers, the
# component category manager, the server support that server libraries
# build their exports on, and the registration tool.
target_sources(comrt PRIVATE
  Apartment.cpp Activation.cpp SharedLibrary.cpp ComponentCategories.cpp ModuleFile.cpp
  ClassManager.cpp ComObjectFactory.cpp ComServer.cpp)

add_executable(quarvreg tools/quarvreg.cpp)
target_link_libraries(quarvreg PRIVATE comrt)

if(QUARV_TESTS)
  # A server library as a client meets one: loaded by path, never linked.
  # Hidden visibility keeps the inline tables out of the dynamic symbol
  # table, where unique symbols would pin the library in memory.
  add_library(com_test_server MODULE tests/TestServer.cpp)
  target_link_libraries(com_test_server PRIVATE comrt)
  set_target_properties(com_test_server PROPERTIES
    PREFIX "" OUTPUT_NAME TestServer
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(com_test_server_noexports MODULE tests/TestServerNoExports.cpp)
  set_target_properties(com_test_server_noexports PROPERTIES PREFIX "" OUTPUT_NAME TestServerNoExports)

  quarv_test(com_activation_test
    SOURCES tests/ActivationTest.cpp tests/ServerTest.cpp
    LIBS comrt)
  if(TARGET com_activation_test)
    target_compile_definitions(com_activation_test PRIVATE
      QUARV_TEST_SERVER="$<TARGET_FILE:com_test_server>"
      QUARV_TEST_SERVER_NO_EXPORTS="$<TARGET_FILE:com_test_server_noexports>"
      QUARV_REG_TOOL="$<TARGET_FILE:quarvreg>")
    add_dependencies(com_activation_test com_test_server com_test_server_noexports quarvreg)
  endif()
endif()
