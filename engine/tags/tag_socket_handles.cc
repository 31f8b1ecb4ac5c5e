#include "engine/tags/tag_socket_handles.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/rand.h"

namespace zrn {
namespace {

// Draws of a handle before register_template_socket gives up: each one
// meets a handle in use with a chance below 2^-52.
constexpr int kHandleDraws = 4;
// A handle's random bits: all but bit 63 (the sign) and bit 31.
constexpr uint64_t kHandleBits = 0x7fffffff7fffffffull;
constexpr uint64_t kLowBits = 0x7fffffffull;

struct Entry {
  std::shared_ptr<TemplateSocket> socket;
  int32_t users = 0;          // SocketUses held now
  int64_t last_used_ms = 0;   // now_ms of the last use's start or end
};

using Entries = std::unordered_map<int64_t, Entry>;
using Taken = std::vector<std::shared_ptr<TemplateSocket>>;

struct SocketTable {
  std::mutex mutex;
  Entries sockets;  // by handle
  std::unordered_map<std::string, int32_t> held;  // sockets of each client address (none: no entry)
  int64_t next_sweep_ms = 0;
};

// Never destroyed: workers may still use it while the process ends.
SocketTable& table() {
  static SocketTable* instance = new SocketTable;
  return *instance;
}

int64_t read_idle_ms() {
  const char* text = std::getenv("ZARNEX_SOCKET_IDLE_MS");
  if (text == nullptr || *text == '\0') return kSocketIdleMs;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  return *end == '\0' && value >= 1 ? value : kSocketIdleMs;
}

// A new handle that no socket of the table has (the table's lock held). 0
// when the random source fails.
int64_t draw_handle(const SocketTable& t) {
  for (int draw = 0; draw < kHandleDraws; ++draw) {
    uint64_t bits = 0;
    if (!system_random_bytes(&bits, sizeof bits)) return 0;
    bits &= kHandleBits;
    auto handle = static_cast<int64_t>(bits);
    if ((bits & kLowBits) != 0 && t.sockets.count(handle) == 0) return handle;
  }
  return 0;
}

// The sockets the table holds for a client address (the table's lock held).
int32_t held_by(const SocketTable& t, const std::string& client) {
  auto found = t.held.find(client);
  return found == t.held.end() ? 0 : found->second;
}

// Takes the entry out of the table and its client's count (the table's
// lock held); gives the next entry.
Entries::iterator erase_entry(SocketTable& t, Entries::iterator it) {
  auto count = t.held.find(it->second.socket->client);
  if (count != t.held.end() && --count->second <= 0) t.held.erase(count);
  return t.sockets.erase(it);
}

// Moves the sockets unused since the idle time into taken (the table's
// lock held); they close when taken goes, after the lock is let go.
void take_idle(SocketTable& t, int64_t now, Taken& taken) {
  const int64_t idle = socket_idle_ms();
  for (auto it = t.sockets.begin(); it != t.sockets.end();) {
    if (it->second.users == 0 && now - it->second.last_used_ms >= idle) {
      taken.push_back(it->second.socket);
      it = erase_entry(t, it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> peers_of(const Taken& taken) {
  std::vector<std::string> peers;
  for (const auto& socket : taken) peers.push_back(socket->peer);
  return peers;
}

}  // namespace

int64_t socket_idle_ms() {
  static const int64_t idle = read_idle_ms();
  return idle;
}

SocketRegistration register_template_socket(TemplateSocket socket, int64_t* handle,
                                            std::vector<std::string>* closed_idle) {
  auto entry = std::make_shared<TemplateSocket>(std::move(socket));
  Taken idle;  // closes after the lock is let go
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  int64_t now = now_ms();
  auto full = [&] { return t.sockets.size() >= static_cast<size_t>(kMaxTemplateSockets); };
  auto client_full = [&] { return held_by(t, entry->client) >= kMaxSocketsPerClient; };
  if (full() || client_full()) {
    take_idle(t, now, idle);
    *closed_idle = peers_of(idle);
  }
  if (full()) return SocketRegistration::kTableFull;
  if (client_full()) return SocketRegistration::kClientFull;
  int64_t drawn = draw_handle(t);
  if (drawn == 0) return SocketRegistration::kNoRandomHandle;
  ++t.held[entry->client];
  t.sockets[drawn] = Entry{std::move(entry), 0, now};
  *handle = drawn;
  return SocketRegistration::kTaken;
}

SocketUse::~SocketUse() {
  if (socket_ == nullptr) return;
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto found = t.sockets.find(handle_);
  if (found != t.sockets.end() && found->second.socket == socket_) {
    --found->second.users;
    found->second.last_used_ms = now_ms();
  }
  // socket_ goes after the lock: the socket closes outside it.
}

SocketUse& SocketUse::operator=(SocketUse&& other) noexcept {
  if (this != &other) {
    SocketUse ended(std::move(*this));
    handle_ = other.handle_;
    socket_ = std::move(other.socket_);
  }
  return *this;
}

SocketUse find_template_socket(int64_t handle) {
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto found = t.sockets.find(handle);
  if (found == t.sockets.end()) return SocketUse();
  ++found->second.users;
  found->second.last_used_ms = now_ms();
  return SocketUse(handle, found->second.socket);
}

bool close_template_socket(int64_t handle) {
  std::shared_ptr<TemplateSocket> taken;  // closes after the lock is let go
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto found = t.sockets.find(handle);
  if (found == t.sockets.end()) return false;
  taken = found->second.socket;
  erase_entry(t, found);
  return true;
}

std::vector<std::string> close_idle_template_sockets() {
  Taken idle;  // closes after the lock is let go
  SocketTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  int64_t now = now_ms();
  if (now < t.next_sweep_ms) return {};
  int64_t interval = socket_idle_ms() / 10;
  t.next_sweep_ms = now + (interval > 0 ? interval : 1);
  take_idle(t, now, idle);
  return peers_of(idle);
}

}  // namespace zrn
