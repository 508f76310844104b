// Performs the actions of data blocks, at either end of a connection.
//
// The server end (check value "Sockets") creates objects for the peer by
// ProgID or class id, only for classes whose registration holds
// CLSID\{...}\<check value> = "1", and carries the peer's name look-ups and
// calls to them. Either end hands the objects that travel in arguments and
// results to the other end as object ids, which become proxies there; a
// proxy's calls go back over the connection. Everything runs on the thread
// that serves the connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/broker/SendDataBlock.h"
#include "platform/com/Guid.h"
#include "platform/com/OleVariant.h"

struct TServerInfo {
  CLSID ClassId;
  std::string ProgId;       // "" when the class has none
  std::string Description;  // the class key's default value
};

class TDataBlockInterpreter {
 public:
  // Keeps a counted reference to sender. checkValue "" makes a client end,
  // which refuses every create request.
  TDataBlockInterpreter(ISendDataBlock* sender, std::string checkValue);
  // Releases every object it holds for the peer; proxies of the peer's
  // objects that are still referenced fail their calls from then on.
  ~TDataBlockInterpreter();
  TDataBlockInterpreter(const TDataBlockInterpreter&) = delete;
  TDataBlockInterpreter& operator=(const TDataBlockInterpreter&) = delete;

  // Performs the block's action, sending any reply through the sender. An
  // exception while performing a peer's request is answered with an error
  // block (0xDB01) and the connection goes on. A block of action 1 (the
  // peer reports an error) raises EOleException with the peer's message;
  // a malformed block raises EBrokerProtocol; both mean the connection
  // should end.
  void InterpretData(IDataBlock* data);

  // The client end's requests. Each waits for the peer's answer; a refusal
  // raises EOleException with the peer's message and code.
  // `name` is a ProgID or a class id in braces.
  ComPtr<IDispatch> CreateObject(const std::string& name);
  std::vector<TServerInfo> ServerList();
  // The peer's protocol version (kProtocolVersion of its build).
  uint32_t Hello();

  // Objects held for the peer (for tests and diagnostics).
  size_t ObjectCount() const;

  struct State;  // shared with the proxies this end made

 private:
  std::shared_ptr<State> state_;
};
