// zrnxreq: a test client that speaks to a Zarnex server as the web server's
// CGI front end does.
//
// It builds one request from its arguments (CGI fields, URL and form
// variables, cookies, uploaded files, the template to run), sends it over
// the local request socket or TCP, and writes the reply text to standard
// output. With --raw it shows every packet sent and received instead.
//
// Exit status: 0 when the reply ended with "__EndReply", 1 when the server
// could not be reached or the exchange broke off, 2 for a usage error.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "proto/items.h"
#include "proto/packet.h"
#include "proto/request.h"

namespace zrn {
namespace {

constexpr int32_t kDefaultWaitSeconds = 30;
constexpr size_t kUploadPieceSize = 4096;  // file bytes per data packet

struct NameValue {
  std::string name;
  std::string value;
};

// A CGI field: its item type and value.
struct ItemValue {
  int32_t item;
  std::string value;
};

struct Options {
  std::string socket_path;
  std::string tcp_host;
  int tcp_port = kDefaultRequestPort;
  int32_t wait_seconds = kDefaultWaitSeconds;
  bool raw = false;
  std::vector<ItemValue> cgi;
  std::vector<NameValue> url;
  std::vector<NameValue> form;
  std::vector<NameValue> cookies;
  std::vector<NameValue> uploads;  // field name, file path
  std::vector<std::string> items;  // raw item packets
};

void print_help() {
  std::printf(
      "Usage: zrnxreq [OPTION]... [NAME=VALUE]...\n"
      "Send one request to a Zarnex server as the web server's CGI front end does,\n"
      "and write the reply text to standard output.\n"
      "\n"
      "Connection (the local socket of the run folder by default):\n"
      "  -s, --socket PATH        the server's local request socket\n"
      "      --run-dir DIR        the run folder whose zrnx_pipe to use\n"
      "  -t, --tcp HOST[:PORT]    TCP instead (port %d when none is given)\n"
      "  -w, --wait SECONDS       time-out of each send and receive (default %d)\n"
      "\n"
      "Request:\n"
      "  -T, --template NAME      the template to run (URL variable \"template\")\n"
      "  -u, --url NAME=VALUE     a URL variable (may be repeated)\n"
      "  -f, --form NAME=VALUE    a form variable (may be repeated); a bare\n"
      "                           NAME=VALUE argument is one too\n"
      "  -c, --cookie NAME=VALUE  a cookie (may be repeated)\n"
      "  -e, --cgi FIELD=VALUE    a CGI field by name (remote_addr, request_method,\n"
      "                           http_user_agent, ...) or by item number\n"
      "  -F, --file NAME=PATH     upload the file at PATH as form field NAME; with\n"
      "                           no PATH, the field as a browser sends it when no\n"
      "                           file was chosen (empty file name, no data)\n"
      "  -i, --item 'TYPE;VALUE'  send this item packet as given, after the others\n"
      "\n"
      "In NAME=VALUE the name ends at the first \"=\"; \"\\=\" puts an \"=\" into the\n"
      "name (the backslash is dropped; any other backslash stays), as the name of\n"
      "a mask rule needs: 'zip_mask\\=00000=Five digits' sends the field\n"
      "\"zip_mask=00000\" with the value \"Five digits\".\n"
      "\n"
      "Output:\n"
      "  -r, --raw                show every packet sent (\">\") and received (\"<\")\n"
      "                           as a line: its length and its escaped text\n"
      "  -h, --help               show this help\n"
      "\n"
      "Exit status: 0 when the reply ended normally, 1 when the exchange failed,\n"
      "2 for a usage error.\n",
      kDefaultRequestPort, kDefaultWaitSeconds);
}

int usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "zrnxreq: %s%s\nTry 'zrnxreq --help'.\n", message, detail ? detail : "");
  return 2;
}

// NAME=VALUE: the name ends at the first "=" without a backslash before
// it; "\=" is an "=" of the name (a validation rule such as
// "zip_mask=00000" is a field named so), every other backslash stays.
bool split_pair(const char* text, NameValue& out) {
  out.name.clear();
  const char* c = text;
  for (; *c != '\0' && *c != '='; ++c) {
    if (c[0] == '\\' && c[1] == '=') ++c;
    out.name += *c;
  }
  if (*c != '=' || out.name.empty()) return false;
  out.value = c + 1;
  return true;
}

// A CGI field name or item number as its item type; 0 when unknown.
int32_t cgi_item(const std::string& field) {
  char* end = nullptr;
  long number = std::strtol(field.c_str(), &end, 10);
  if (!field.empty() && *end == '\0')
    return number >= 1 && number <= kItemContentLength ? static_cast<int32_t>(number) : 0;
  return cgi_field_item(field.c_str());
}

bool parse_tcp_target(const char* text, Options& o) {
  std::string target = text;
  size_t colon = target.rfind(':');
  if (colon != std::string::npos && target.find(':') == colon) {
    char* end = nullptr;
    long port = std::strtol(target.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) return false;
    o.tcp_port = static_cast<int>(port);
    target.resize(colon);
  }
  o.tcp_host = target;
  return !target.empty();
}

// Reads the options; returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  if (!take_folder_options(argc, argv)) return usage_error("--run-dir needs a folder", nullptr);
  static const option kLong[] = {
      {"socket", required_argument, nullptr, 's'}, {"tcp", required_argument, nullptr, 't'},
      {"wait", required_argument, nullptr, 'w'},   {"template", required_argument, nullptr, 'T'},
      {"url", required_argument, nullptr, 'u'},    {"form", required_argument, nullptr, 'f'},
      {"cookie", required_argument, nullptr, 'c'}, {"cgi", required_argument, nullptr, 'e'},
      {"file", required_argument, nullptr, 'F'},   {"item", required_argument, nullptr, 'i'},
      {"raw", no_argument, nullptr, 'r'},          {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  int ch;
  while ((ch = getopt_long(argc, argv, "s:t:w:T:u:f:c:e:F:i:rh", kLong, nullptr)) != -1) {
    NameValue pair;
    switch (ch) {
      case 's': o.socket_path = optarg; break;
      case 't':
        if (!parse_tcp_target(optarg, o)) return usage_error("bad TCP target: ", optarg);
        break;
      case 'w': {
        char* end = nullptr;
        long seconds = std::strtol(optarg, &end, 10);
        if (*end != '\0' || seconds < 0 || seconds > 86400) return usage_error("bad time-out: ", optarg);
        o.wait_seconds = static_cast<int32_t>(seconds);
        break;
      }
      case 'T': o.url.push_back({"template", optarg}); break;
      case 'i': o.items.push_back(optarg); break;
      case 'r': o.raw = true; break;
      case 'h': print_help(); return 0;
      case 'u': case 'f': case 'c': case 'e': case 'F':
        if (!split_pair(optarg, pair)) return usage_error("expected NAME=VALUE: ", optarg);
        if (ch == 'u') o.url.push_back(pair);
        if (ch == 'f') o.form.push_back(pair);
        if (ch == 'c') o.cookies.push_back(pair);
        if (ch == 'F') o.uploads.push_back(pair);
        if (ch == 'e') {
          int32_t item = cgi_item(pair.name);
          if (item == 0) return usage_error("unknown CGI field: ", pair.name.c_str());
          o.cgi.push_back({item, pair.value});
        }
        break;
      default: return usage_error("unknown option", nullptr);
    }
  }
  for (int i = optind; i < argc; ++i) {
    NameValue pair;
    if (!split_pair(argv[i], pair)) return usage_error("expected NAME=VALUE: ", argv[i]);
    o.form.push_back(pair);
  }
  if (o.url.size() + o.form.size() > static_cast<size_t>(kMaxVariables))
    return usage_error("too many variables", nullptr);
  if (o.cookies.size() > static_cast<size_t>(kMaxCookies)) return usage_error("too many cookies", nullptr);
  if (o.uploads.size() > static_cast<size_t>(kMaxUploads)) return usage_error("too many files", nullptr);
  return -1;
}

// URL encoding of a query string or form body.
std::string url_encode(const std::vector<NameValue>& pairs) {
  std::string out;
  auto encode = [&out](const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if (is_alnum_char(c) || std::strchr("-_.~", c) != nullptr) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const NameValue& p : pairs) {
    if (!out.empty()) out += '&';
    encode(p.name);
    out += '=';
    encode(p.value);
  }
  return out;
}

// The escaped text of a packet for --raw.
std::string escaped(const char* data, int32_t length) {
  std::string out;
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

class Connection {
 public:
  Connection(Socket socket, SocketKind kind, bool raw) : socket_(std::move(socket)), kind_(kind), raw_(raw) {}

  bool send(const std::string& payload) {
    if (raw_) std::printf("> %zu %s\n", payload.size(), escaped(payload.data(), static_cast<int32_t>(payload.size())).c_str());
    return send_packet_bytes(socket_.fd(), kind_, payload.data(), static_cast<int32_t>(payload.size())) == 1;
  }

  bool item(int32_t type, const std::string& value) { return send(std::to_string(type) + ";" + value); }

  // Entry k of the table whose items start at `first`: its name and value.
  bool pair(int32_t first, int32_t k, const std::string& name, const std::string& value) {
    return item(first + 2 * k, name) && item(first + 2 * k + 1, value);
  }

  // The next packet; -1 when the exchange broke off.
  int32_t receive(PacketBlock& block) {
    int32_t length = recv_packet(socket_.fd(), kind_, block);
    if (raw_ && length >= 0) std::printf("< %d %s\n", length, escaped(block.get(), length).c_str());
    return length;
  }

 private:
  Socket socket_;
  SocketKind kind_;
  bool raw_;
};

// The CGI fields a front end sends, with the caller's choices over them.
std::vector<ItemValue> cgi_fields(const Options& o) {
  bool posting = !o.form.empty() || !o.uploads.empty();
  std::string body = url_encode(o.form);
  std::vector<ItemValue> fields = {
      {kItemServerSoftware, "zrnxreq"},    {kItemServerName, "localhost"},
      {kItemServerPort, "80"},             {kItemServerProtocol, "HTTP/1.0"},
      {kItemRequestMethod, posting ? "POST" : "GET"},
      {kItemQueryString, url_encode(o.url)}, {kItemRemoteHost, "localhost"},
      {kItemRemoteAddr, "127.0.0.1"},      {kItemHttpUserAgent, "zrnxreq"},
      {kItemScriptName, "/cgi-bin/zrnx"},  {kItemGatewayInterface, "CGI/1.1"},
  };
  if (posting) {
    fields.push_back(
        {kItemContentType, o.uploads.empty() ? "application/x-www-form-urlencoded" : "multipart/form-data"});
    fields.push_back({kItemContentLength, std::to_string(body.size())});
  }
  for (const ItemValue& chosen : o.cgi) fields.push_back(chosen);  // later items replace earlier
  return fields;
}

bool send_upload(Connection& c, int32_t index, const NameValue& upload) {
  // No path: the file field of a form sent with no file chosen, which a
  // browser sends with an empty file name and no data.
  const std::string end_of_file(1, kUploadDataEnd);
  if (upload.value.empty()) return c.pair(kFirstUploadItem, index, upload.name, "") && c.send(end_of_file);
  FILE* file = std::fopen(upload.value.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "zrnxreq: cannot open %s\n", upload.value.c_str());
    return false;
  }
  size_t slash = upload.value.find_last_of('/');
  std::string base = slash == std::string::npos ? upload.value : upload.value.substr(slash + 1);
  bool ok = c.pair(kFirstUploadItem, index, upload.name, base);
  std::string piece(kUploadPieceSize + 1, kUploadDataMore);
  while (ok) {
    size_t got = std::fread(&piece[1], 1, kUploadPieceSize, file);
    if (got == 0) break;
    ok = c.send(piece.substr(0, got + 1));
  }
  if (ok && std::ferror(file)) {
    std::fprintf(stderr, "zrnxreq: cannot read %s\n", upload.value.c_str());
    ok = false;
  }
  std::fclose(file);
  return ok && c.send(end_of_file);
}

bool send_request(Connection& c, const Options& o) {
  bool ok = c.send(kBeginRequestMarker);
  for (const ItemValue& f : cgi_fields(o)) ok = ok && c.item(f.item, f.value);
  int32_t variables = static_cast<int32_t>(o.url.size() + o.form.size());
  ok = ok && c.item(kItemUrlCount, std::to_string(o.url.size())) &&
       c.item(kItemVariableCount, std::to_string(variables)) &&
       c.item(kItemCookieCount, std::to_string(o.cookies.size())) &&
       c.item(kItemUploadCount, std::to_string(o.uploads.size()));
  int32_t k = 0;
  for (const std::vector<NameValue>* list : {&o.url, &o.form})
    for (const NameValue& v : *list) ok = ok && c.pair(kFirstVariableItem, k++, v.name, v.value);
  k = 0;
  for (const NameValue& v : o.cookies) ok = ok && c.pair(kFirstCookieItem, k++, v.name, v.value);
  k = 0;
  for (const NameValue& u : o.uploads) ok = ok && send_upload(c, k++, u);
  for (const std::string& item : o.items) ok = ok && c.send(item);
  return ok && c.send(kEndRequestMarker);
}

// Writes the body texts until "__EndReply". 0 on a normal end, else 1.
int read_reply(Connection& c, bool raw) {
  PacketBlock block;
  for (;;) {
    int32_t length = c.receive(block);
    if (length < 0) break;
    std::string packet(block.get(), static_cast<size_t>(length));
    if (packet == kEndReplyMarker) return 0;
    if (packet != kBodyMarker) {
      std::fprintf(stderr, "zrnxreq: unexpected packet in the reply\n");
      return 1;
    }
    length = c.receive(block);
    if (length < 0) break;
    if (!raw) std::fwrite(block.get(), 1, static_cast<size_t>(length), stdout);
  }
  std::fprintf(stderr, "zrnxreq: the reply broke off before its end\n");
  return 1;
}

int run(int argc, char** argv) {
  Options o;
  int status = parse_options(argc, argv, o);
  if (status >= 0) return status;
  Socket socket;
  bool is_tcp = !o.tcp_host.empty();
  if (is_tcp) {
    if (!socket_connect_tcp(o.tcp_host.c_str(), o.tcp_port, socket)) {
      std::fprintf(stderr, "zrnxreq: cannot connect to %s:%d\n", o.tcp_host.c_str(), o.tcp_port);
      return 1;
    }
  } else {
    if (o.socket_path.empty()) o.socket_path = run_dir() + "/" + kPipeName;
    if (!socket_connect_unix(o.socket_path.c_str(), socket)) {
      std::fprintf(stderr, "zrnxreq: cannot connect to %s\n", o.socket_path.c_str());
      return 1;
    }
  }
  socket_set_timeouts(socket.fd(), o.wait_seconds * 1000);
  Connection c(std::move(socket), is_tcp ? SocketKind::kTcp : SocketKind::kPipe, o.raw);
  // A server that fails the request stops reading and answers at once, so
  // a send that fails is no reason to skip its reply.
  send_request(c, o);
  int result = read_reply(c, o.raw);
  std::fflush(stdout);
  return result;
}

}  // namespace
}  // namespace zrn

int main(int argc, char** argv) { return zrn::run(argc, argv); }
