// What the activation and server tests share: a temporary registry that
// the runtime and every child process use, an apartment on the test thread,
// running a program as a real process, and reading the thread's error
// information.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"

struct ProcessResult {
  int exitCode = -1;  // -1: killed by a signal
  std::string output;  // stdout and stderr together
};

// Runs `program` with `args`; the child is killed after 60 s so that no
// test can hang on it.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    alarm(60);  // survives exec
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ProcessResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  return result;
}

struct ThreadError {
  bool present = false;
  GUID guid = GUID_NULL;
  std::u16string source;
  std::u16string description;
  DWORD helpContext = 0;
};

// Takes the thread's error information.
inline ThreadError TakeThreadError() {
  ThreadError e;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return e;
  e.present = true;
  BSTR text = nullptr;
  info->GetGUID(&e.guid);
  if (SUCCEEDED(info->GetSource(&text))) e.source = BStrView(text);
  SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(info->GetDescription(&text))) e.description = BStrView(text);
  SysFreeString(text);
  info->GetHelpContext(&e.helpContext);
  return e;
}

inline std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// A fresh registry file in a folder of its own, named by $QUARV_REGISTRY for
// this process and its children, and an apartment on the test thread.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarv-activation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    registryPath_ = (dir_ / "registry.reg").string();
    setenv("QUARV_REGISTRY", registryPath_.c_str(), 1);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    unsetenv("QUARV_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Registry Reg() const { return Registry(registryPath_); }
  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& RegistryPath() const { return registryPath_; }

 private:
  std::filesystem::path dir_;
  std::string registryPath_;
};
