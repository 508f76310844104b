/*
 * Builds the shared class description from a type library. It finds the coclass by its class
 * identifier, requires it to be a coclass with at least one implemented interface, and takes the
 * first as the default interface. It then derives the ProgID and description from the
 * documentation. Each failure raises Exception naming the class.
 */
#include "platform/com/AutoClass.h"

#include "platform/com/BStr.h"
#include "platform/com/Exception.h"

namespace {

[[noreturn]] void ClassError(const char* what, REFCLSID clsid) {
  throw Exception(std::string(what) + " " + GuidToString(clsid));
}

}  // namespace

std::shared_ptr<const AutoClass> MakeAutoClass(ITypeLib* lib, REFCLSID clsid,
                                               ServerCounts* counts) {
  if (!lib) ClassError("No type library for class", clsid);
  auto c = std::make_shared<AutoClass>();
  c->typeLib = ComPtr<ITypeLib>(lib);
  c->clsid = clsid;
  c->counts = counts;
  if (FAILED(lib->GetTypeInfoOfGuid(clsid, c->classInfo.Receive())))
    ClassError("Type library has no coclass", clsid);

  TYPEATTR* attr = nullptr;
  OleCheck(c->classInfo->GetTypeAttr(&attr));
  TYPEKIND kind = attr->typekind;
  WORD implTypes = attr->cImplTypes;
  // Both attributes are copied out and the TYPEATTR released before any check can throw, so none
  // is left held.
  c->classInfo->ReleaseTypeAttr(attr);
  if (kind != TKIND_COCLASS) ClassError("Type library has no coclass", clsid);
  if (implTypes == 0) ClassError("Coclass has no default interface:", clsid);

  HREFTYPE ref = 0;
  OleCheck(c->classInfo->GetRefTypeOfImplType(0, &ref));
  OleCheck(c->classInfo->GetRefTypeInfo(ref, c->defaultInfo.Receive()));
  OleCheck(c->defaultInfo->GetTypeAttr(&attr));
  c->defaultIid = attr->guid;
  c->defaultInfo->ReleaseTypeAttr(attr);

  BStr libName, className, help;
  // Index -1 asks for the library's own name; MEMBERID_NIL asks for the coclass's own name and
  // help string.
  OleCheck(lib->GetDocumentation(-1, libName.Receive(), nullptr, nullptr, nullptr));
  OleCheck(c->classInfo->GetDocumentation(MEMBERID_NIL, className.Receive(), help.Receive(),
                                          nullptr, nullptr));
  c->progId = std::u16string(libName.View()) + u"." + std::u16string(className.View());
  c->description = std::u16string(help.View());
  return c;
}
