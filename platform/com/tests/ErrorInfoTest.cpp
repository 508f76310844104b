/*
 * Exercises the per-thread error object. SetError builds one through ICreateErrorInfo and installs
 * it with SetErrorInfo, and GetErrorInfo hands it over and clears the slot. Each thread keeps its
 * own object. OleCheck turns a failing HRESULT into an EOleException carrying that object's text,
 * source and help context.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exception.h"

namespace {

constexpr GUID kIface = {0xD03B555E, 0x6E37, 0x4085, {0x97, 0x47, 0x13, 0xFC, 0x05, 0x90, 0x60, 0x9E}};

void SetError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.Receive()), S_OK);
  create->SetGUID(kIface);
  create->SetSource(const_cast<LPOLESTR>(u"Pellsrv.DSObj"));
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetHelpContext(5);
  auto info = create.As<IErrorInfo>();
  ASSERT_TRUE(info);
  SetErrorInfo(0, info.get());
}

TEST(ErrorInfo, GetTakesTheThreadsObject) {
  SetError(u"旧密码错误");
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
  GUID g;
  info->GetGUID(&g);
  EXPECT_EQ(g, kIface);
  BStr d, s;
  info->GetDescription(d.Receive());
  info->GetSource(s.Receive());
  EXPECT_EQ(d.View(), u"旧密码错误");
  EXPECT_EQ(s.View(), u"Pellsrv.DSObj");
  ComPtr<IErrorInfo> again;
  // The first Get took the object, so a second returns S_FALSE with a null pointer.
  EXPECT_EQ(GetErrorInfo(0, again.Receive()), S_FALSE);
  EXPECT_FALSE(again);
}

TEST(ErrorInfo, IsPerThread) {
  SetError(u"main");
  std::thread([] {
    ComPtr<IErrorInfo> info;
    // A new thread starts with no error object, whatever the main thread set.
    EXPECT_EQ(GetErrorInfo(0, info.Receive()), S_FALSE);
    SetError(u"other");  // released when the thread ends
  }).join();
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
  BStr d;
  info->GetDescription(d.Receive());
  EXPECT_EQ(d.View(), u"main");
}

TEST(OleCheck, RaisesWithTheCalleesMessage) {
  SetError(u"此数据被引用3次，无法删除。");
  try {
    OleCheck(E_UNEXPECTED);
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
    EXPECT_STREQ(e.what(), "此数据被引用3次，无法删除。");
    EXPECT_EQ(e.Source(), "Pellsrv.DSObj");
    EXPECT_EQ(e.HelpContext(), 5u);
  }
  try {
    // This code's message is its standard text, not the description set earlier.
    OleCheck(REGDB_E_CLASSNOTREG);
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(e.Message(), "Class not registered");
  }
  // S_FALSE is a success code, so nothing is thrown.
  EXPECT_NO_THROW(OleCheck(S_FALSE));
}

}  // namespace
