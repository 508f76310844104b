#include "platform/db/FbAttachment.h"

#include "platform/db/FbStatus.h"

namespace {

// An IXpbBuilder, disposed on every path.
class XpbBuilder {
 public:
  XpbBuilder(Firebird::IUtil* util, FbStatus& status, unsigned kind) : status_(status) {
    builder_ = util->getXpbBuilder(status.get(), kind, nullptr, 0);
    status.Check();
  }
  XpbBuilder(const XpbBuilder&) = delete;
  XpbBuilder& operator=(const XpbBuilder&) = delete;
  ~XpbBuilder() { builder_->dispose(); }
  void String(unsigned char tag, const std::string& value) {
    builder_->insertString(status_.get(), tag, value.c_str());
    status_.Check();
  }
  void Int(unsigned char tag, int value) {
    builder_->insertInt(status_.get(), tag, value);
    status_.Check();
  }
  unsigned Length() { return builder_->getBufferLength(status_.get()); }
  const unsigned char* Buffer() { return builder_->getBuffer(status_.get()); }

 private:
  FbStatus& status_;
  Firebird::IXpbBuilder* builder_;
};

}  // namespace

bool IsEmbeddedDatabasePath(const std::string& database) {
  if (database.empty() || database[0] == '/' || database[0] == '.') return true;
  // Firebird reads a colon before the first slash as the end of a host
  // name, so a relative path with a colon in its first component would be
  // taken for a server as well.
  std::size_t colon = database.find(':');
  std::size_t slash = database.find('/');
  return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

FbHandle<Firebird::IAttachment> FbOpenDatabase(Firebird::IMaster* master,
                                               const FbAttachParams& params, FbOpenMode mode) {
  FbStatus status(master);
  XpbBuilder dpb(master->getUtilInterface(), status, Firebird::IXpbBuilder::DPB);
  if (!params.user.empty()) dpb.String(isc_dpb_user_name, params.user);
  if (!params.password.empty()) dpb.String(isc_dpb_password, params.password);
  dpb.String(isc_dpb_lc_ctype, "NONE");
  dpb.Int(isc_dpb_sql_dialect, params.dialect);
  if (mode == FbOpenMode::Create) {
    dpb.Int(isc_dpb_page_size, 8192);
    dpb.String(isc_dpb_set_db_charset, "NONE");
  }
  if (IsEmbeddedDatabasePath(params.database)) {
    // A plain path goes to the engine in this process only: should the file
    // be missing, the error says so instead of what a loopback server would.
    dpb.String(isc_dpb_config, "Providers = Engine12");
  }

  FbHandle<Firebird::IProvider> provider(master, master->getDispatcher());
  Firebird::IAttachment* attachment = nullptr;
  if (mode == FbOpenMode::Create) {
    attachment = provider->createDatabase(status.get(), params.database.c_str(), dpb.Length(),
                                          dpb.Buffer());
  } else {
    attachment = provider->attachDatabase(status.get(), params.database.c_str(), dpb.Length(),
                                          dpb.Buffer());
  }
  status.Check();
  return FbHandle<Firebird::IAttachment>(master, attachment);
}
