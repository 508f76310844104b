# The registry store: HKEY_CLASSES_ROOT in one text file.
target_sources(comrt PRIVATE Registry.cpp)

quarv_test(com_registry_test
  SOURCES tests/RegistryTest.cpp
  LIBS comrt)

quarv_fuzzer(fuzz_registry_file SOURCES fuzz/FuzzRegistryFile.cpp LIBS comrt)
