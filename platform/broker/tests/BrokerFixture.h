// What the broker's tests stand on: a registry file of the test holding the
// echo server library's two classes (one for sockets, one not), a test
// server on loopback, and an apartment on the test thread.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/broker/SocketConnection.h"
#include "platform/broker/testing/BrokerTestServer.h"
#include "platform/broker/tests/EchoServer.h"
#include "platform/com/Activation.h"
#include "platform/com/Apartment.h"
#include "platform/com/Registry.h"
#include "platform/rdm/RemoteDataModule.h"

inline const std::string EchoLibrary = QUARV_ECHO_SERVER;

// Registers the echo classes in a fresh registry file named by
// $QUARV_REGISTRY for as long as it lives.
class EchoRegistry {
 public:
  EchoRegistry() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quarv-broker-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    path_ = folder_ + "/registry.reg";
    setenv("QUARV_REGISTRY", path_.c_str(), 1);
    Registry reg(path_);
    Add(reg, CLSID_EchoObject, "BrokerTest.Echo", "Echo for sockets", true);
    Add(reg, CLSID_EchoNotForSockets, "BrokerTest.Hidden", "Echo kept off sockets", false);
  }
  ~EchoRegistry() {
    unsetenv("QUARV_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  static void Add(Registry& reg, const CLSID& clsid, const std::string& progId,
                  const std::string& description, bool sockets) {
    std::string key = "CLSID\\" + GuidToString(clsid);
    reg.SetValue(key, "", description);
    reg.SetValue(key + "\\InprocServer32", "", EchoLibrary);
    reg.SetValue(key + "\\ProgID", "", progId);
    reg.CreateKey(key + "\\Implemented Categories\\" + GuidToString(CATID_ApplicationServers));
    if (sockets) reg.SetValue(key, "Sockets", "1");
    reg.SetValue(progId + "\\Clsid", "", GuidToString(clsid));
  }
  std::string folder_, path_;
};

// The echo objects alive in the server library, when it is loaded.
inline int ServerEchoObjects() {
  void* handle = dlopen(EchoLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return 0;
  auto count = reinterpret_cast<int (*)()>(dlsym(handle, "EchoObjectCount"));
  int n = count ? count() : -1;
  dlclose(handle);
  return n;
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    server_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  BrokerTestServer& Server() {
    if (!server_) server_ = std::make_unique<BrokerTestServer>();
    return *server_;
  }
  std::unique_ptr<TSocketConnection> Connect() {
    return std::make_unique<TSocketConnection>("127.0.0.1", Server().Port());
  }

  EchoRegistry registry_;
  std::unique_ptr<BrokerTestServer> server_;
};
