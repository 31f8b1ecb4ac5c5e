#include "engine/socket_handles.h"

#include <climits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace zrn {
namespace {

using Entries = std::unordered_map<int, std::shared_ptr<TemplateSocket>>;

struct SocketTable {
  std::mutex mutex;
  Entries sockets;  // by number
};

// Never destroyed: workers may still use it while the process ends.
SocketTable& table() {
  static SocketTable* instance = new SocketTable;
  return *instance;
}

// The entry of a number (the table's lock held), or the end.
Entries::iterator find_entry(SocketTable& t, int64_t number) {
  if (number < 0 || number > INT32_MAX) return t.sockets.end();
  return t.sockets.find(static_cast<int>(number));
}

}  // namespace

int register_template_socket(Socket socket, int32_t timeout_ms) {
  auto entry = std::make_shared<TemplateSocket>();
  entry->socket = std::move(socket);
  entry->timeout_ms = timeout_ms;
  int number = entry->socket.fd();
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  if (number < 0 || t.sockets.size() >= static_cast<size_t>(kMaxTemplateSockets)) return -1;
  t.sockets[number] = std::move(entry);
  return number;
}

std::shared_ptr<TemplateSocket> find_template_socket(int64_t number) {
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto found = find_entry(t, number);
  return found == t.sockets.end() ? nullptr : found->second;
}

bool close_template_socket(int64_t number) {
  std::shared_ptr<TemplateSocket> taken;  // closes after the lock is given back
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto found = find_entry(t, number);
  if (found == t.sockets.end()) return false;
  taken = std::move(found->second);
  t.sockets.erase(found);
  return true;
}

}  // namespace zrn
