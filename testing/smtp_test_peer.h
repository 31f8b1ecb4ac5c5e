// Test support: a scripted SMTP peer on 127.0.0.1, for the replies a real
// server does not give on demand (retry codes, replies split across
// packets, a connection dropped in DATA, a wrong greeting, silence).
//
// The peer serves one connection at a time. Every command line it receives
// is recorded (without its CR LF), as is the raw data of every message (as
// it came, transparency dots included). The rule gives the packets to send
// for a line; an empty answer means the usual one (220 greeting, 250, 354
// for DATA, 221 for QUIT). The rule sees "<greeting>" when a connection
// opens and "<data>" when a message's data has ended. An answer of
// {kDrop} closes the connection, {kSilent} sends nothing and waits for the
// client to close.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace zrn::testing_support {

class ScriptedSmtpPeer {
 public:
  static constexpr const char* kDrop = "<drop>";
  static constexpr const char* kSilent = "<silent>";
  using Rule = std::function<std::vector<std::string>(const std::string& line)>;

  explicit ScriptedSmtpPeer(Rule rule = nullptr) : rule_(std::move(rule)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.fd(), 8) != 0 ||
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedSmtpPeer() {
    stopping_ = true;
    ::shutdown(listener_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

  int port() const { return port_; }
  void set_rule(Rule rule) {
    std::lock_guard<std::mutex> hold(mutex_);
    rule_ = std::move(rule);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  // When each line arrived, in the order of lines().
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard<std::mutex> hold(mutex_);
    return times_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.is_open()) return;
      ++connections_;
      int one = 1;
      ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      socket_set_timeouts(client.fd(), 20000);
      converse(client.fd());
    }
  }

  std::vector<std::string> answer(const std::string& line) {
    std::vector<std::string> packets;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (line != "<greeting>" && line != "<data>") {
        lines_.push_back(line);
        times_.push_back(std::chrono::steady_clock::now());
      }
      if (rule_) packets = rule_(line);
    }
    if (!packets.empty()) return packets;
    if (line == "<greeting>") return {"220 peer ready\r\n"};
    if (line == "DATA") return {"354 go on\r\n"};
    if (line == "QUIT") return {"221 bye\r\n", kDrop};
    return {"250 ok\r\n"};
  }

  // Sends the packets apart (a short pause between them); false when the
  // connection is to end.
  static bool send_packets(int fd, const std::vector<std::string>& packets) {
    for (size_t i = 0; i < packets.size(); ++i) {
      if (packets[i] == kDrop) return false;
      if (packets[i] == kSilent) {
        char scrap[256];
        while (socket_receive_some(fd, scrap, sizeof scrap) > 0) {
        }
        return false;
      }
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      socket_send_text(fd, packets[i].c_str());
    }
    return true;
  }

  bool read_line(int fd, std::string& line) {
    for (;;) {
      size_t end = input_.find("\r\n");
      if (end != std::string::npos) {
        line = input_.substr(0, end);
        input_.erase(0, end + 2);
        return true;
      }
      char piece[4096];
      long got = socket_receive_some(fd, piece, sizeof piece);
      if (got <= 0) return false;
      input_.append(piece, static_cast<size_t>(got));
    }
  }

  void converse(int fd) {
    input_.clear();
    if (!send_packets(fd, answer("<greeting>"))) return;
    std::string line;
    while (read_line(fd, line)) {
      std::vector<std::string> packets = answer(line);
      if (!send_packets(fd, packets)) return;
      if (line != "DATA" || packets.front().rfind("354", 0) != 0) continue;
      std::string data;
      for (;;) {
        if (!read_line(fd, line)) return;
        if (line == ".") break;
        data += line + "\r\n";
        std::lock_guard<std::mutex> hold(mutex_);
        if (rule_ && !rule_("<data line>").empty()) return;  // drops the connection in the data
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        messages_.push_back(data);
      }
      if (!send_packets(fd, answer("<data>"))) return;
    }
  }

  Rule rule_;
  Socket listener_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string input_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<std::string> messages_;
};

}  // namespace zrn::testing_support
