// quarv-load-client: clients of a running service host over TCP, each
// thread with its own connection, and the misbehaving peers the load run
// sets against it. Every call's latency and outcome is kept; what a client
// was told about each row it inserted goes into the log that the verifier
// checks against the database afterwards (loadtest/load.py).
//
//   quarv-load-client --port-file F --log FILE --mode MODE [options]
//
// The host's port is read from F before each connection, so that clients
// find a service that was restarted on another port.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/broker/Announce.h"
#include "platform/broker/BlockFormat.h"
#include "platform/broker/BrokerError.h"
#include "platform/broker/SocketConnection.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Exception.h"
#include "platform/com/OleVariant.h"
#include "platform/data/ClientDataSet.h"
#include "platform/net/StreamSocket.h"
#include "server/Messages.h"
#include "server/Unit_VariantCompress.h"

namespace {

// What the broker's proxies return when their connection has gone.
constexpr HRESULT kDisconnected = MakeHResult(0x80010108);  // RPC_E_DISCONNECTED

struct Options {
  std::string host = "127.0.0.1";
  std::string portFile;
  int udpPort = 0;  // > 0: announce before each connection
  int clients = 4;
  double seconds = 5;
  int firstUser = 1;  // users LOAD<n> of the load schema
  std::string log;
  std::string mode = "work";
  int reconnectEvery = 40;
};

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint16_t ReadPort(const Options& o) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(o.portFile);
    int port = 0;
    if (in >> port && port > 0 && port < 65536) return uint16_t(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("no port in " + o.portFile);
}

OleVariant Sql(const std::string& text) { return CompressVariant(StringToVariant(text)); }

bool Says(const std::exception& e, const char* message) {
  return std::string_view(e.what()).find(message) != std::string_view::npos;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// What one thread saw: latencies per call and the lines for the log.
struct Tally {
  std::map<std::string, std::vector<int64_t>> latency;  // microseconds
  std::vector<std::string> lines;
  long calls = 0;
};

class Session {
 public:
  Session(const Options& o, int user, Tally& tally) : o_(o), user_(user), tally_(tally) {
    code_ = u"load" + Wide(std::to_string(user));
    uid_ = u"L" + Wide(std::to_string(user));
    password_ = u"p0";
  }

  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // A call timed and its failure logged; rethrows.
  template <class F>
  auto Timed(const char* name, F&& f) -> decltype(f()) {
    const int64_t t0 = Now();
    try {
      auto r = f();
      tally_.latency[name].push_back((Now() - t0) / 1000);
      ++tally_.calls;
      return r;
    } catch (const EOleException& e) {
      // A proxy whose connection is gone fails its calls with
      // RPC_E_DISCONNECTED: the request may or may not have run.
      if (e.ErrorCode() == kDisconnected) {
        Fail(name, "connection", e.what());
        throw EBrokerConnection(e.what());
      }
      Fail(name, "server", e.what());
      throw;
    } catch (const EBrokerConnection& e) {
      Fail(name, "connection", e.what());
      throw;
    } catch (const SocketError& e) {
      Fail(name, "connection", e.what());
      throw;
    } catch (const std::exception& e) {
      Fail(name, "server", e.what());
      throw;
    }
  }
  void Fail(const char* name, const char* kind, const std::string& what) {
    ++tally_.calls;
    tally_.lines.push_back("E " + std::to_string(Now()) + " " + std::to_string(user_) + " " + name + " " + kind +
                           " " + OneLine(what));
  }

  void Connect() {
    module_.Reset();
    dsobj_.Reset();
    server_.Reset();
    connection_.reset();
    const uint16_t port = ReadPort(o_);
    if (o_.udpPort > 0) {
      // The gate admits an address from its announcement until one of its
      // connections ends: with many clients on one address another's end
      // can come between this client's announcement and its connection,
      // and the gate closes that connection at once. ConnectAnnounced
      // announces again and retries such a refusal; each is counted.
      const int64_t t0 = Now();
      int refusals = 0;
      auto count = [&] {
        for (int i = 0; i < refusals; ++i) tally_.lines.push_back("G " + std::to_string(t0) + " " + std::to_string(user_));
      };
      try {
        connection_ = ConnectAnnounced(o_.host, port, uint16_t(o_.udpPort), {}, std::chrono::seconds(20), &refusals);
      } catch (const std::exception& e) {
        count();
        Fail("Connect", "connection", e.what());
        throw;
      }
      count();
      tally_.latency["Connect"].push_back((Now() - t0) / 1000);
      ++tally_.calls;
    } else {
      Timed("Connect", [&] {
        connection_ = std::make_unique<TSocketConnection>(o_.host, port);
        return 0;
      });
    }
    module_ = Timed("CreateObject", [&] { return connection_->CreateObject("Pellsrv.PellServer"); });
    Login();
    OleVariant d = Timed("DSObj", [&] { return DispatchCallByName(server_.get(), u"DSObj"); });
    dsobj_ = d.AsDispatch();
    inTran_ = false;
  }

  void Login() {
    // Ver is [in, out]: passed by reference.
    auto attempt = [&](const std::u16string& pwd) {
      BStr ver(u"");
      // Last argument first.
      VARIANTARG args[3];
      for (auto& a : args) VariantInit(&a);
      BStr code(code_), password(pwd);
      args[2].vt = VT_BSTR;
      args[2].bstrVal = code.get();
      args[1].vt = VT_BSTR;
      args[1].bstrVal = password.get();
      BSTR verValue = ver.Detach();
      args[0].vt = VT_BYREF | VT_BSTR;
      args[0].pbstrVal = &verValue;
      DISPPARAMS params{args, nullptr, 3, 0};
      OleVariant result;
      EXCEPINFO info{};
      UINT argErr = 0;
      HRESULT hr = module_->Invoke(0x12d, IID_NULL, 0, DISPATCH_METHOD, &params, result.Receive(), &info, &argErr);
      SysFreeString(verValue);
      if (hr == DISP_E_EXCEPTION) {
        BStr d = BStr::Attach(info.bstrDescription);
        BStr s = BStr::Attach(info.bstrSource);
        BStr h = BStr::Attach(info.bstrHelpFile);
        throw EOleException(d.Utf8(), info.scode);
      }
      if (FAILED(hr)) throw EOleException(SysErrorMessage(hr), hr);
      return result;
    };
    OleVariant value;
    try {
      value = Timed("Login", [&] { return attempt(password_); });
    } catch (const EOleException& e) {
      // A password change made inside another client's shared transaction
      // goes with that transaction, even after this client logged in with
      // the new password inside it: rolled back, the other password holds.
      // Only a refused password says so; a database that cannot be opened
      // says nothing about which password is stored.
      if (!Says(e, msg::kLoginFailed)) throw;
      const std::u16string other = password_ == u"p0" ? u"p1" : u"p0";
      value = Timed("Login", [&] { return attempt(other); });
      tally_.lines.pop_back();  // the refusal of the new password, explained
      tally_.lines.push_back("P " + std::to_string(Now()) + " " + std::to_string(user_) + " undone");
      password_ = other;
    }
    server_ = value.AsDispatch();
    if (!server_) throw std::runtime_error("Login gave no server object");
  }

  LONG Exec(const std::string& sql) {
    return Timed("Exec", [&] {
      return DispatchCall(dsobj_.get(), 0x12f, {Sql(sql), OleVariant::Null()}).AsInt();
    });
  }
  std::unique_ptr<TClientDataSet> ExecDS(const char* name, const std::string& sql,
                                         const OleVariant& keys = OleVariant::Null()) {
    OleVariant packet = Timed(name, [&] {
      return DispatchCall(dsobj_.get(), 0x12e, {Sql(sql), OleVariant::Null(), keys, OleVariant::Null()});
    });
    auto rows = std::make_unique<TClientDataSet>();
    rows->SetData(DecompressVariant(packet));
    return rows;
  }
  void Call(const char* name, DISPID id) {
    Timed(name, [&] { return DispatchCall(dsobj_.get(), id); });
  }

  // One insert into load_rows; the database's trigger stores the
  // transaction it ran in, which a select then reads back.
  void InsertRow(bool ownTran) {
    const int seq = ++seq_;
    const int64_t t0 = Now();
    std::string outcome = "ok";
    try {
      Exec("insert into load_rows (client, seq, note) values (" + std::to_string(user_) + ", " +
           std::to_string(seq) + ", 'n" + std::to_string(seq) + "')");
    } catch (const EOleException&) {
      outcome = "fail";  // refused by the server: must not be there
    } catch (...) {
      outcome = "unknown";
      tally_.lines.push_back(RowLine(seq, t0, t0, outcome, "-", ownTran));
      throw;
    }
    std::string tx = "-";
    if (outcome == "ok") {
      try {
        auto rows = ExecDS("ExecDS small",
                           "select tx, current_transaction from load_rows where client = " + std::to_string(user_) +
                               " and seq = " + std::to_string(seq));
        if (rows->RecordCount() == 1) {
          tx = rows->Fields(0).AsString();
          // Still the transaction the read runs in: the insert did not run
          // in a transaction of its own (that commits before the call
          // returns) but in another client's shared one, whose end decides.
          if (!ownTran && rows->Fields(1).AsString() == tx) tally_.lines.push_back("S " + tx);
        }
        // Gone already: it ran in another client's shared transaction,
        // which that client rolled back in between.
        else outcome = "vanished";
      } catch (const EOleException&) {
      }
    }
    if (ownTran && outcome == "ok") {
      pending_.push_back({seq, t0, tx});
    } else {
      tally_.lines.push_back(RowLine(seq, t0, Now(), outcome, tx, ownTran));
    }
  }
  std::string RowLine(int seq, int64_t t0, int64_t t1, const std::string& outcome, const std::string& tx,
                      bool ownTran) {
    return "R " + std::to_string(user_) + " " + std::to_string(seq) + " " + std::to_string(t0) + " " +
           std::to_string(t1) + " " + outcome + " " + tx + " " + (ownTran ? "t" : "a");
  }

  // The shared transaction: start, a few inserts, then commit (mostly) or
  // roll back. Another client may have ended it first: then this end finds
  // none open, and the rows went with that client's end.
  void SharedTransaction(std::mt19937& rng) {
    try {
      Call("TranStart", 0x132);
      inTran_ = true;
      const int n = 1 + int(rng() % 3);
      for (int i = 0; i < n; ++i) InsertRow(true);
      const bool rollback = rng() % 8 == 0;
      std::string told;
      const int64_t endStart = Now();
      try {
        Call(rollback ? "TranRollBack" : "TranCommit", rollback ? 0x133 : 0x134);
        told = rollback ? "rolledback" : "committed";
        // When the rollback may have happened: from the call to its answer.
        if (rollback)
          tally_.lines.push_back("B " + std::to_string(Now()) + " " + std::to_string(user_) + " " +
                                 std::to_string(endStart));
      } catch (const EOleException& e) {
        if (std::string(e.what()) != "There is no active transaction") throw;
        tally_.lines.back() = "N " + std::to_string(Now()) + " " + std::to_string(user_);  // not an error
        told = "ended-by-other";
      }
      inTran_ = false;
      for (auto& p : pending_) tally_.lines.push_back(RowLine(p.seq, p.t0, Now(), told, p.tx, true));
      pending_.clear();
    } catch (...) {
      // The rows' fate is whatever their transaction's was.
      for (auto& p : pending_) tally_.lines.push_back(RowLine(p.seq, p.t0, Now(), "unknown", p.tx, true));
      pending_.clear();
      throw;
    }
  }

  // Update with a delta: an insert and a change of this client's items,
  // then a deletion of the referenced item, which the check refuses.
  void UpdateItems() {
    const std::string me = std::to_string(user_);
    auto rows = ExecDS("ExecDS small", "select id, client, note from load_items where client = " + me + " order by id",
                       OleVariant::ArrayOf({OleVariant(u"ID")}));
    const std::string id = "I" + me + "-" + std::to_string(++items_);
    rows->SetOptionalParam("TABLE_NAME", OleVariant(u"LOAD_ITEMS"), TParamDelta::Include);
    rows->SetOptionalParam("CheckRefBeforeDelete", OleVariant(true), TParamDelta::Include);
    if (rows->RecordCount() > 0) {
      rows->First();
      rows->Edit();
      rows->FieldByName("NOTE").SetAsString("changed " + std::to_string(items_));
      rows->Post();
    }
    rows->Append();
    rows->FieldByName("ID").SetAsString(id);
    rows->FieldByName("CLIENT").SetAsInteger(user_);
    rows->FieldByName("NOTE").SetAsString("new");
    rows->Post();
    const int64_t t0 = Now();
    LONG failed = Timed("Update", [&] {
      return DispatchCall(dsobj_.get(), 0x131, {CompressVariant(rows->Delta())}).AsInt();
    });
    tally_.lines.push_back("I " + id + " " + std::to_string(t0) + " " + std::to_string(Now()) + " " +
                           (failed == 0 ? "ok" : "fail"));

    // The referenced item of this client (made by the schema) cannot go.
    auto ref = ExecDS("ExecDS small", "select id, client, note from load_items where id = 'R" + me + "'",
                      OleVariant::ArrayOf({OleVariant(u"ID")}));
    if (ref->RecordCount() != 1) throw std::runtime_error("the referenced item R" + me + " is missing");
    ref->SetOptionalParam("TABLE_NAME", OleVariant(u"LOAD_ITEMS"), TParamDelta::Include);
    ref->SetOptionalParam("CheckRefBeforeDelete", OleVariant(true), TParamDelta::Include);
    ref->First();
    ref->Delete();
    const int64_t t1 = Now();
    try {
      DispatchCall(dsobj_.get(), 0x131, {CompressVariant(ref->Delta())});
      Fail("Update refused", "server", "a deletion of a referenced item was applied");
    } catch (const EOleException& e) {
      tally_.latency["Update refused"].push_back((Now() - t1) / 1000);
      ++tally_.calls;
      if (std::string(e.what()).find("无法删除") == std::string::npos) Fail("Update refused", "server", e.what());
    }
  }

  // Only this client changes its user's password, so the changes of a user
  // come in the order its log gives them.
  void ChangePwd() {
    const std::u16string next = password_ == u"p0" ? u"p1" : u"p0";
    const std::string nextText(next.begin(), next.end());
    const int64_t t0 = Now();
    auto line = [&](const char* outcome, const std::string& tx) {
      return "W " + std::to_string(user_) + " " + std::to_string(t0) + " " + std::to_string(Now()) + " " + outcome +
             " " + nextText + " " + tx;
    };
    try {
      Timed("ChangePwd", [&] {
        return DispatchCall(server_.get(), 0x12f, {OleVariant(std::u16string_view(uid_)),
                                                   OleVariant(std::u16string_view(password_)),
                                                   OleVariant(std::u16string_view(next))});
      });
    } catch (const EOleException& e) {
      // An earlier change went with a shared transaction that another
      // client rolled back: the stored password is the other one.
      if (Says(e, msg::kWrongOldPassword)) {
        tally_.lines.back() = "P " + std::to_string(Now()) + " " + std::to_string(user_) + " undone";
        password_ = next;  // a later login tries the other one as well
        return;
      }
      throw;  // refused: nothing changed
    } catch (...) {
      tally_.lines.push_back(line("unknown", "-"));
      throw;
    }
    password_ = next;
    // The transaction the change ran in, as the database's trigger logged
    // it: its end decides whether the change holds. "-": not there (only
    // another client's rollback in between explains that); "?": the read
    // failed, which leaves the stored password open.
    std::string tx = "-";
    try {
      auto rows = ExecDS("ExecDS small", "select first 1 id, pwd, tx, current_transaction from load_pwd where uid = 'L" +
                                             std::to_string(user_) + "' order by id desc");
      if (rows->RecordCount() == 1 && rows->Fields(0).AsInteger() > lastPwdId_ &&
          rows->Fields(1).AsString() == nextText) {
        lastPwdId_ = rows->Fields(0).AsInteger();
        tx = rows->Fields(2).AsString();
        // Still the read's own transaction: the change ran in another
        // client's open shared one, whose end decides.
        if (rows->Fields(3).AsString() == tx) tx += " s";
      }
    } catch (const EOleException&) {
      tx = "?";
    } catch (...) {
      tally_.lines.push_back(line("done", "?"));
      throw;
    }
    tally_.lines.push_back(line("done", tx));
  }

  void OnlineQty() {
    OleVariant report = Timed("OnlineQty", [&] { return DispatchCall(server_.get(), 0x130); });
    std::string text = VariantToString(report);
    // "A,B,C": B counts the logged-in sessions, this one among them.
    auto comma = text.find(',');
    long sessions = comma == std::string::npos ? 0 : std::strtol(text.c_str() + comma + 1, nullptr, 10);
    if (sessions < 1) Fail("OnlineQty", "server", "no session counted in \"" + text + "\"");
  }

  // One round of the mixed workload.
  void Round(std::mt19937& rng) {
    const unsigned pick = rng() % 100;
    if (pick < 30) {
      InsertRow(false);
    } else if (pick < 45) {
      SharedTransaction(rng);
    } else if (pick < 55) {
      Exec("update load_rows set note = 'u' where client = " + std::to_string(user_) + " and seq = " +
           std::to_string(std::max(1, seq_)));
    } else if (pick < 70) {
      ExecDS("ExecDS small", "select count(*), max(seq) from load_rows where client = " + std::to_string(user_));
    } else if (pick < 74) {
      auto rows = ExecDS("ExecDS large", "select id, a, b, c from load_big");
      if (rows->RecordCount() < 1000) Fail("ExecDS large", "server", "short result");
    } else if (pick < 86) {
      UpdateItems();
    } else if (pick < 90) {
      ChangePwd();
    } else {
      OnlineQty();
    }
  }

  void Run(int64_t until) {
    std::mt19937 rng(unsigned(user_) * 7919u);
    int sinceConnect = 0;
    bool connected = false;
    while (Now() < until) {
      try {
        if (!connected || sinceConnect >= o_.reconnectEvery) {
          connected = false;  // until the new session has logged in
          Connect();
          connected = true;
          sinceConnect = 0;
        }
        Round(rng);
        ++sinceConnect;
      } catch (const EOleException&) {
        // logged; a refused call leaves the connection usable, unless the
        // shared transaction of this client is in doubt
        if (inTran_) connected = false;
        // A refused login (the database cannot be opened): try again, not
        // in a tight loop.
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } catch (const std::exception&) {
        connected = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    module_.Reset();
    dsobj_.Reset();
    server_.Reset();
    connection_.reset();
  }

  struct Pending {
    int seq;
    int64_t t0;
    std::string tx;
  };

  const Options& o_;
  int user_;
  Tally& tally_;
  std::u16string code_, uid_, password_;
  std::unique_ptr<TSocketConnection> connection_;
  ComPtr<IDispatch> module_, server_, dsobj_;
  std::vector<Pending> pending_;
  bool inTran_ = false;
  int seq_ = 0;
  int items_ = 0;
  int lastPwdId_ = 0;  // the newest of this user's changes seen logged
};

void WriteLines(const Options& o, const std::vector<std::string>& lines) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  FILE* f = std::fopen(o.log.c_str(), "a");
  if (!f) return;
  for (const auto& l : lines) std::fprintf(f, "%s\n", l.c_str());
  std::fclose(f);
}

int64_t Percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

int RunWork(const Options& o) {
  std::vector<Tally> tallies(size_t(o.clients));
  const int64_t start = Now();
  const int64_t until = start + int64_t(o.seconds * 1e9);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.clients; ++i) {
    threads.emplace_back([&, i] {
      CoInitialize(nullptr);
      {
        Session s(o, o.firstUser + i, tallies[size_t(i)]);
        s.Run(until);
      }
      CoUninitialize();
      WriteLines(o, tallies[size_t(i)].lines);
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = double(Now() - start) / 1e9;
  std::map<std::string, std::vector<int64_t>> all;
  long calls = 0;
  for (auto& t : tallies) {
    calls += t.calls;
    for (auto& [name, v] : t.latency) all[name].insert(all[name].end(), v.begin(), v.end());
  }
  std::printf("clients %d, %.1f s, %ld calls, %.1f calls/s\n", o.clients, elapsed, calls, double(calls) / elapsed);
  std::printf("%-16s %9s %10s %10s\n", "call", "count", "p50 ms", "p99 ms");
  for (auto& [name, v] : all) {
    size_t n = v.size();
    int64_t p50 = Percentile(v, 0.50), p99 = Percentile(v, 0.99);
    std::printf("%-16s %9zu %10.2f %10.2f\n", name.c_str(), n, double(p50) / 1000, double(p99) / 1000);
  }
  return 0;
}

// A client that the run kills: it says READY on stdout once it is where
// the kill must find it.
int RunVictim(const Options& o) {
  CoInitialize(nullptr);
  Tally tally;
  Session s(o, o.firstUser, tally);
  s.Connect();
  if (o.mode == "kill-in-tran") {
    // The transaction is everyone's: another client can end it between the
    // insert and its read-back, and the row is then not pending. Start
    // again until one is.
    for (int attempt = 1; s.pending_.empty(); ++attempt) {
      if (attempt > 50) {
        WriteLines(o, tally.lines);
        std::fprintf(stderr, "quarv-load-client: no insert stayed in an open transaction in 50 attempts\n");
        return 1;
      }
      s.Call("TranStart", 0x132);
      s.InsertRow(true);
    }
    // Its row is in doubt from here on: the verifier accepts it only with a
    // committed transaction. The attempts before it are told as they ended.
    auto& p = s.pending_.back();
    tally.lines.push_back(s.RowLine(p.seq, p.t0, Now(), "unknown", p.tx, true));
    WriteLines(o, tally.lines);
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  // kill-in-execds: large results one after the other; the kill lands in
  // one of them.
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) s.ExecDS("ExecDS large", "select id, a, b, c from load_big");
}

// Grows the database by the size of the large table at each statement,
// until one fails or `rounds` have run: what the disk-full fault needs to
// reach the end of the disk. Prints the first failure's message.
int RunFill(const Options& o, int rounds) {
  CoInitialize(nullptr);
  int status = 0;
  {
    Tally tally;
    Session s(o, o.firstUser, tally);
    s.Connect();
    std::string outcome = "FILL ok";
    for (int i = 0; i < rounds; ++i) {
      try {
        s.Exec("insert into load_fill (a) select a || a || a from load_big");
      } catch (const EOleException& e) {
        outcome = "FILL error " + OneLine(e.what());
        break;
      }
    }
    std::printf("%s\n", outcome.c_str());
    try {
      s.Exec("delete from load_fill");
    } catch (const EOleException& e) {
      std::printf("DELETE error %s\n", OneLine(e.what()).c_str());
    }
  }
  CoUninitialize();
  return status;
}

// A session that logs in and holds its module until its standard input
// ends: it keeps the library's attachment to the database open.
int RunHold(const Options& o) {
  CoInitialize(nullptr);
  {
    Tally tally;
    Session s(o, o.firstUser, tally);
    s.Connect();
    std::printf("READY\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
  }
  CoUninitialize();
  return 0;
}

// One small insert and its deletion in a session of its own: "WRITE ok",
// or "WRITE error" and the first failure's message, login included.
int RunWrite(const Options& o) {
  CoInitialize(nullptr);
  std::string outcome = "WRITE ok";
  {
    Tally tally;
    Session s(o, o.firstUser, tally);
    try {
      s.Connect();
      s.Exec("insert into load_fill (a) values ('w')");
      s.Exec("delete from load_fill");
    } catch (const std::exception& e) {
      outcome = "WRITE error " + OneLine(e.what());
    }
  }
  CoUninitialize();
  std::printf("%s\n", outcome.c_str());
  return 0;
}

std::vector<uint8_t> Block(uint32_t signature, uint32_t length, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b(8 + payload.size());
  std::memcpy(b.data(), &signature, 4);
  std::memcpy(b.data() + 4, &length, 4);
  if (!payload.empty()) std::memcpy(b.data() + 8, payload.data(), payload.size());
  return b;
}

// Raw peers below the protocol: they talk to the socket directly, once a
// hello answered shows that the gate admitted them. A connection the gate
// refuses is closed before any byte; a peer that took it for its own would
// test nothing, and would end at once. Such a refusal is announced again
// and retried, as ConnectAnnounced does.
std::shared_ptr<StreamSocket> RawConnect(const Options& o) {
  std::vector<uint8_t> hello(8);
  std::memcpy(hello.data(), &kHelloMagic, 4);
  std::memcpy(hello.data() + 4, &kProtocolVersion, 4);
  const std::vector<uint8_t> request = Block(kCallSignature | kActionHello, 8, hello);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int pause = 10;; pause = std::min(pause * 2, 200)) {
    if (o.udpPort > 0) SendAnnouncement(o.host, uint16_t(o.udpPort));
    auto socket = StreamSocket::Connect(o.host, ReadPort(o));
    uint8_t reply[16];
    size_t have = 0;
    try {
      socket->WriteAll(request.data(), request.size());
      while (have < sizeof reply) {
        size_t n = socket->ReadSome(reply + have, sizeof reply - have);
        if (n == 0) break;
        have += n;
      }
    } catch (const SocketError&) {
    }
    uint32_t signature = 0;
    if (have >= 4) std::memcpy(&signature, reply, 4);
    if (have == sizeof reply && signature == (kResultSignature | kActionHello)) return socket;
    if (have > 0) throw std::runtime_error("raw peer: the hello got " + std::to_string(have) + " bytes, no answer");
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("raw peer: refused by the gate");
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

int RunRawPeer(const Options& o) {
  if (o.mode == "silent" || o.mode == "half-block") {
    auto socket = RawConnect(o);
    if (o.mode == "half-block") {
      // A call block that declares 64 payload bytes and brings 10.
      auto b = Block(0xDA00 | 0x03, 64, std::vector<uint8_t>(10, 0x41));
      socket->WriteAll(b.data(), b.size());
    }
    std::printf("READY\n");
    std::fflush(stdout);
    // Hold the connection until the server ends it or the run kills us.
    char c;
    try {
      while (socket->ReadSome(&c, 1) > 0) {
      }
    } catch (const std::exception&) {
    }
    std::printf("ENDED\n");
    return 0;
  }
  // hostile: the broker's table of malformed input, each block on a
  // connection of its own; the server must end each connection, and
  // nothing else.
  using Bytes = std::vector<uint8_t>;
  auto invokeWith = [](const Bytes& variant) {
    Bytes p{99, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), variant.begin(), variant.end());
    return Block(0xDA02, uint32_t(p.size()), p);
  };
  Bytes nested;
  for (int i = 0; i < 200; ++i) nested.insert(nested.end(), {0x0C, 0x20, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  nested.insert(nested.end(), {0, 0});
  struct Hostile {
    Bytes bytes;
    bool thenEnd;  // the peer ends its stream after the bytes
  };
  const std::vector<Hostile> blocks = {
      {{0x02, 0x00, 0, 0, 0, 0, 0, 0}, false},                           // bad signature
      {{0x02, 0xDA, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false},               // 4 GiB length
      {{0x02, 0xDA, 0}, true},                                           // truncated header
      {{0x02, 0xDA, 0, 0, 10, 0, 0, 0, 1, 2}, true},                     // truncated payload
      {invokeWith({3, 0, 1}), false},                                    // truncated variant
      {invokeWith({3, 0, 1, 0, 0, 0, 9}), false},                        // over-long variant
      {invokeWith({0x11, 0x20, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 1, 2}), false},  // bounds overflow
      {invokeWith(nested), false},                                       // nesting past the limit
      {invokeWith({0x0F, 0}), false},                                    // unknown type
      {Block(0xDA09, 0, {}), false},                                     // unknown action
      {Block(0xDB02, 0, {}), false},                                     // a result outside a wait
  };
  int ended = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& b : blocks) {
      try {
        auto socket = RawConnect(o);
        socket->WriteAll(b.bytes.data(), b.bytes.size());
        if (b.thenEnd) shutdown(socket->Fd(), SHUT_WR);
        pollfd p{socket->Fd(), POLLIN, 0};
        // The server answers (an error block) or ends the connection; a
        // peer it leaves hanging is all it may cost.
        if (poll(&p, 1, 5000) == 1) ++ended;
      } catch (const std::exception&) {
        ++ended;
      }
    }
  }
  std::printf("HOSTILE %d/%zu answered or ended\n", ended, 3 * blocks.size());
  return ended == int(3 * blocks.size()) ? 0 : 1;
}

// One session that prints the online report and leaves: how the run
// sees which modules the host still holds.
int RunProbe(const Options& o) {
  CoInitialize(nullptr);
  int status = 0;
  {
    Tally tally;
    Session s(o, o.firstUser, tally);
    s.Connect();
    OleVariant report = DispatchCall(s.server_.get(), 0x130);
    std::printf("ONLINE %s\n", VariantToString(report).c_str());
    auto rows = s.ExecDS("ExecDS small", "select count(*) from load_rows");
    std::printf("ROWS %d\n", rows->Fields(0).AsInteger());
    for (const auto& line : tally.lines)
      if (line.rfind("E ", 0) == 0) status = 1;  // gate refusals retried are no failure
  }
  CoUninitialize();
  return status;
}

void Usage() {
  std::fprintf(stderr,
               "usage: quarv-load-client --port-file F --log FILE [--host H] [--udp-port U] [--clients N]\n"
               "         [--seconds S] [--first-user K] [--reconnect-every R]\n"
               "         [--mode work|kill-in-execds|kill-in-tran|silent|half-block|hostile|probe|fill|hold|write]\n");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host") o.host = next();
    else if (a == "--port-file") o.portFile = next();
    else if (a == "--udp-port") o.udpPort = std::atoi(next().c_str());
    else if (a == "--clients") o.clients = std::atoi(next().c_str());
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--first-user") o.firstUser = std::atoi(next().c_str());
    else if (a == "--reconnect-every") o.reconnectEvery = std::atoi(next().c_str());
    else if (a == "--log") o.log = next();
    else if (a == "--mode") o.mode = next();
    else {
      Usage();
      return 2;
    }
  }
  if (o.portFile.empty() || o.log.empty() || o.clients < 1) {
    Usage();
    return 2;
  }
  try {
    if (o.mode == "work") return RunWork(o);
    if (o.mode == "kill-in-execds" || o.mode == "kill-in-tran") return RunVictim(o);
    if (o.mode == "silent" || o.mode == "half-block" || o.mode == "hostile") return RunRawPeer(o);
    if (o.mode == "probe") return RunProbe(o);
    if (o.mode == "fill") return RunFill(o, 40);
    if (o.mode == "hold") return RunHold(o);
    if (o.mode == "write") return RunWrite(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarv-load-client: %s\n", e.what());
    return 1;
  }
  Usage();
  return 2;
}
