// A COM in-process server for the activation tests, built as a shared
// object of its own and reached only the way a client reaches a server:
// through the registry, CoCreateInstance and the four exports.
#include <string>

#include "platform/com/Activation.h"
#include "platform/com/AutoObject.h"
#include "platform/com/BStr.h"
#include "platform/com/ComObjectFactory.h"
#include "platform/com/ComServer.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/Exception.h"
#include "platform/com/Registry.h"
#include "platform/com/VersionInfo.h"
#include "platform/com/tests/TestServerLibrary.h"

namespace {

// As a function-local static, the server is built on first use, so it exists before the Factories
// constructor below registers with it, whatever the order of static initialization.
ComServer& Server() {
  static ComServer server(TestServerLib, &TestServerLib);
  return server;
}

class HelperObject final : public AutoObject<IHelper> {
 public:
  explicit HelperObject(std::shared_ptr<const AutoClass> c) : AutoObject(std::move(c)) {}
  HRESULT STDMETHODCALLTYPE Ping(LONG* value) override {
    // ComMethod runs the body and, as Fail relies on, turns a thrown Exception into a failing
    // HRESULT with error information.
    return ComMethod(this, [&] { *value = 42; });
  }
};

// Set by Factories while the library loads; Greeter::Helper uses it to make Helper objects, which
// have no registration of their own.
ComponentFactory<HelperObject>* HelperFactory = nullptr;

class Greeter final : public AutoObject<IGreeter> {
 public:
  explicit Greeter(std::shared_ptr<const AutoClass> c) : AutoObject(std::move(c)) {}

  HRESULT STDMETHODCALLTYPE Greet(BSTR name, BSTR* value) override {
    return ComMethod(this, [&] {
      *value = nullptr;
      *value = SysAllocStringView(u"Hello, " + std::u16string(BStrView(name)));
    });
  }
  HRESULT STDMETHODCALLTYPE Accumulate(LONG* total, LONG amount, LONG* value) override {
    return ComMethod(this, [&] {
      *total += amount;
      *value = ++calls_;
    });
  }
  HRESULT STDMETHODCALLTYPE Fail(BSTR message) override {
    // The message and help context 7 become the thread's error information, and the caller sees
    // E_UNEXPECTED.
    return ComMethod(this, [&] { throw Exception(Utf16ToUtf8(BStrView(message)), 7); });
  }
  HRESULT STDMETHODCALLTYPE Helper(VARIANT* value) override {
    return ComMethod(this, [&] {
      VariantInit(value);
      ComPtr<HelperObject> helper = HelperFactory->CreateObject();
      value->vt = VT_DISPATCH;
      // Detach hands the creation reference to the caller through the variant, so the object is
      // not released here.
      value->pdispVal = static_cast<IHelper*>(helper.Detach());
    });
  }

  // Beside the standard entries: the transport flag a socket host checks,
  // and the category its clients list.
  static void UpdateRegistry(Registration registration, const std::string& classId,
                             const std::string&) {
    // Runs for both registration and unregistration, through the standard category manager, and
    // adds to the standard entries.
    ComPtr<ICatRegister> categories;
    OleCheck(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICatRegister, categories.ReceiveVoid()));
    CATID catid = TestServerCategory;
    CLSID clsid = GreeterClass.clsid;
    Registry registry;
    if (registration == Registration::Register) {
      CATEGORYINFO info{TestServerCategory, 0x409, {}};
      std::u16string_view name = TestServerCategoryName;
      // Copies at most size - 1 characters, so the zero-initialized array keeps its terminator.
      name.copy(info.szDescription, std::size(info.szDescription) - 1);
      OleCheck(categories->RegisterCategories(1, &info));
      OleCheck(categories->RegisterClassImplCategories(clsid, 1, &catid));
      registry.SetValue("CLSID\\" + classId, "Sockets", "1");
    } else {
      // Unregistration removes the Sockets value and the class's membership but leaves the
      // category itself registered.
      registry.DeleteValue("CLSID\\" + classId, "Sockets");
      OleCheck(categories->UnRegisterClassImplCategories(clsid, 1, &catid));
    }
  }

 private:
  LONG calls_ = 0;
};

// Made while the library loads, before any client can ask for them.
struct Factories {
  // As a global object, its constructor creates both factories when the library loads; Greeter is
  // SingleInstance, while Helper is Internal and so gets no registry entries.
  Factories() {
    ComponentFactory<Greeter>::Create(Server(), GreeterClass.clsid, Instancing::SingleInstance,
                                      ThreadingModel::Apartment);
    HelperFactory = &ComponentFactory<HelperObject>::Create(Server(), HelperClass.clsid,
                                                      Instancing::Internal,
                                                      ThreadingModel::Apartment);
  }
} factories;

constexpr VersionString VersionStrings[] = {
    {"CompanyName", ""}, {"FileDescription", "Quarv test server"},
    {"FileVersion", "2.3.4.5"}, {"ProductVersion", "2.0.0.0"}};
// File version, product version, language 0x0804 and code page 936, followed by the version
// strings and their count.
constexpr ModuleVersionInfo Version = {{2, 3, 4, 5},   {2, 0, 0, 0}, 0x0804, 936, VersionStrings,
                                       static_cast<UINT>(std::size(VersionStrings))};

}  // namespace

// Exports the entry points that the registration tool and the runtime call, covering registration,
// unregistration, class objects and unload checks.
QUARV_COM_SERVER_EXPORTS(&Server())
QUARV_EXPORT_VERSION_INFO(Version)
