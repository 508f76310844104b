# Value types: HRESULT, GUID, BSTR, VARIANT, SAFEARRAY, error information.
target_sources(comrt PRIVATE
  HResult.cpp Guid.cpp BStr.cpp Variant.cpp VariantChangeType.cpp SafeArray.cpp
  ErrorInfo.cpp Exception.cpp OleVariant.cpp)

quarv_test(com_values_test
  SOURCES tests/GuidTest.cpp tests/BStrTest.cpp tests/VariantTest.cpp
          tests/SafeArrayTest.cpp tests/ErrorInfoTest.cpp tests/OleVariantTest.cpp
  LIBS comrt)

quarv_fuzzer(fuzz_variant_change_type SOURCES fuzz/FuzzVariantChangeType.cpp LIBS comrt)
