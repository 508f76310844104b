// The test library as an ITypeLib, with the class of TestObj.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/ServerCounts.h"
#include "platform/com/TypeLib.h"
#include "platform/com/tests/ObjectTestLibrary.h"

class ObjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the ITypeLib in memory from TestLib; a failure here aborts the test before anything
    // uses lib.
    ASSERT_EQ(CreateTypeLibFromDesc(&TestLib, lib.Receive()), S_OK);
    // Passing &counts lets the tests read live objects through counts.Objects().
    testObjClass = MakeAutoClass(lib.get(), TestObjClass.clsid, &counts);
    // Each test starts with no error info on its thread.
    SetErrorInfo(0, nullptr);
  }

  ComPtr<TestObj> NewObject(std::vector<std::string>* log = nullptr) {
    return MakeObject<TestObj>(testObjClass, log);
  }

  ComPtr<ITypeLib> lib;
  ServerCounts counts;
  std::shared_ptr<const AutoClass> testObjClass;
};

// The thread's error information as plain values.
struct TakenError {
  bool present = false;
  GUID guid = GUID_NULL;
  std::u16string source, description;
  DWORD helpContext = 0;
};

inline TakenError TakeError() {
  TakenError e;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo gives S_FALSE when no error is set, which leaves present false; taking the record
  // also clears it from the thread.
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return e;
  e.present = true;
  BStr source, description;
  info->GetGUID(&e.guid);
  info->GetSource(source.Receive());
  info->GetDescription(description.Receive());
  info->GetHelpContext(&e.helpContext);
  e.source = source.View();
  e.description = description.View();
  return e;
}
