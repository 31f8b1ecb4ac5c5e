// The reply: everything a request sends back, and where it goes.
//
// All reply text goes out through `emit_text`. While buffering is 0 the text
// gathers in the 1,024-byte send buffer, which goes to the reply's sink as
// one body each time it would overflow (a text of 1,024 characters or more
// goes as a body of its own). While buffering is on, the text is held in a
// list of output chunks of at most 1,023 characters, which `chunk_flush`
// later passes to `emit_text` once. At most kMaxHeldChunks are held: a
// template whose loops run on a client's numbers must not hold memory
// without bound. Text beyond them is dropped and `held_overflow` set; the
// interpreter then stops the template and answers with an error page.
// `end_reply` sends what the send buffer still holds and ends the reply.
//
// A run of texts (`begin_text_run` .. `end_text_run`, kept by TextRun):
// while one is open and buffering is 0, the texts emitted gather in the
// reply's run and reach the send buffer together once kRunBytes have
// gathered, the oldest has waited kGatherAgeMs (run_age_ms), the run ends,
// or the request is about to wait. The page is the same text in the same order; a result
// table of many rows so goes out in bodies of kRunBytes where each row would
// otherwise fill the 1,024-byte send buffer in turn, and the front end reads
// a few large packets rather than a pair for every 1,023 characters.
//
// The sink takes the bodies: a PacketSink gathers the body pairs of the
// front end's connection and sends them several at a time, and ends the
// reply with "__EndReply"; a StringSink keeps them in memory (tests see a
// page without a front end). Once the sink could not take a body,
// `front_end_gone` is set: the page can no longer arrive, nothing more is
// sent, and the interpreter stops the template. A reply without a sink
// takes nothing (its first body sets `front_end_gone`).
//
// A front end keeps its connection open until "__EndReply" has arrived; it
// sends nothing after its request. One that closes the connection (or only
// its sending side) has left, and the reply sees so without sending:
// `front_end_left` looks at the connection, at most every kLeaveCheckMs
// (the interpreter asks at every tag and loop pass) or at once (the
// database asks before every statement that may change data), and sets
// `front_end_gone` when the front end has left. Replies gather before they
// are sent, so a page would otherwise learn of it late, or never (a page
// that computes without output).
//
// Before anything that may wait (a statement, a program, a socket, a file,
// a template read from disk) the request calls `flush_before_wait`: the
// front end then has every body made so far while the request waits.
//
// One reply lives inside each request context and is used by the
// connection's worker thread only; nothing here takes a lock. The reply
// does not own its sink, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrn {

enum class SocketKind : uint8_t;  // a connection's transport (proto/packet.h)

constexpr int32_t kSendBufferSize = 1024;  // send buffer, terminator included
constexpr int32_t kChunkTextSize = 1024;   // a chunk holds 1,023 characters
constexpr int32_t kMaxHeldChunks = 16384;  // about 16 MiB of held reply text
constexpr int32_t kRunBytes = 16 * 1024;   // a run of texts passes on from this size

// Where the bodies of a reply go.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Takes one body: `length` bytes of text (a zero byte follows them). 1
  // when it was taken, 0 when it could not be (the reply then sends
  // nothing more).
  virtual int send_body(const char* text, int32_t length) = 0;
  // Sends the bodies it has taken and not sent yet. 1, or 0 when they could
  // not be sent (the reply then sends nothing more).
  virtual int flush() { return 1; }
  // Ends the reply; failures are ignored (the connection is closed next).
  virtual void end_reply() = 0;
  // Whether the front end has closed or reset its connection, seen without
  // sending and without waiting. False when the sink cannot tell.
  virtual bool front_end_closed() { return false; }
};

// The front end's connection. Each body is a body pair ("__Body" and the
// text); the pairs gather in memory and leave together with one send (the
// same packets in the same order as one send each would give): when the
// gathered bytes and the next pair would pass kGatherBytes (the gathered
// bytes then go with that pair, from where the pair's text lies), when the
// oldest gathered pair has waited kGatherAgeMs by the time another comes
// (a page that computes long still arrives in pieces), at flush, and at
// the end of the reply, with "__EndReply" behind them. A send that fails
// stops the sink: nothing more is gathered or sent, and send_body and
// flush give 0. kind chooses the transport's packet routines
// (proto/packet.h). The front end has closed the connection once its end
// of the stream (or a reset) has arrived (platform/socket.h,
// socket_peer_closed).
constexpr int32_t kGatherBytes = 16 * 1024;
constexpr int64_t kGatherAgeMs = 5;

class PacketSink final : public ReplySink {
 public:
  // gather_age_ms other than kGatherAgeMs is for tests.
  PacketSink(int fd, SocketKind kind, int64_t gather_age_ms = kGatherAgeMs)
      : fd_(fd), kind_(kind), gather_age_ms_(gather_age_ms) {}
  int send_body(const char* text, int32_t length) override;
  int flush() override;
  void end_reply() override;
  bool front_end_closed() override;

 private:
  // Sends the gathered bytes and after them the pair of "__Body" and text
  // (none when text is null); the gathered bytes are gone after it.
  int send_gathered(const char* text, int32_t length);

  int fd_;
  SocketKind kind_;
  int64_t gather_age_ms_;
  uint8_t failed_ = 0;
  int32_t used_ = 0;
  int64_t oldest_ms_ = 0;  // when the first gathered pair came
  char gathered_[kGatherBytes];
};

// Memory: the bodies in the order they came, and whether the reply ended.
class StringSink final : public ReplySink {
 public:
  int send_body(const char* text, int32_t length) override;
  void end_reply() override { ended = true; }
  // Every body, one after another.
  std::string text() const;

  std::vector<std::string> bodies;
  bool ended = false;
};

// One piece of held reply text.
struct OutputChunk {
  int32_t used = 0;
  char text[kChunkTextSize] = {};
  std::unique_ptr<OutputChunk> next;
};

// The held reply text: a list of chunks, head first. Destroying the list
// frees its chunks one after another (no recursion however long it grew).
class ChunkList {
 public:
  ChunkList() = default;
  ~ChunkList() { clear(); }
  ChunkList(const ChunkList&) = delete;
  ChunkList& operator=(const ChunkList&) = delete;

  OutputChunk* head() const { return head_.get(); }
  OutputChunk* tail() const { return tail_; }
  bool empty() const { return head_ == nullptr; }
  // Appends a new empty chunk; 0 when kMaxHeldChunks are held already or
  // memory runs out.
  int append();
  // Frees every chunk.
  void clear();
  // Moves the whole list into `out` (which must be empty), leaving this empty.
  void detach_into(ChunkList& out);

 private:
  std::unique_ptr<OutputChunk> head_;
  OutputChunk* tail_ = nullptr;
  int32_t count_ = 0;
};

// A fresh Reply is in the state reply_init gives (with the sink it was
// made with).
struct Reply {
  Reply() = default;
  explicit Reply(ReplySink* to) : sink(to) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  ReplySink* sink = nullptr;  // not owned; null: nothing can be sent
  // Named in the Content-type header the server writes ("" none); a charset
  // name as the configuration checked it. Kept by reply_init, like the sink.
  std::string charset;
  int32_t buffering = 0;
  int32_t header_sent = 0;
  ChunkList chunks;
  uint8_t held_overflow = 0;   // held text was dropped at kMaxHeldChunks
  uint8_t front_end_gone = 0;  // the sink could not take a body, or the front end left
  // When front_end_left next looks at the connection (now_coarse_ms of
  // platform/clock.h); 0: not asked yet.
  int64_t next_leave_check_ms = 0;
  int32_t send_used = 0;
  char send_buffer[kSendBufferSize] = {};
  // The open run of texts: how many TextRun scopes are open, the texts
  // gathered, and when the first of them came (now_coarse_ms).
  int32_t run_depth = 0;
  int64_t run_since_ms = 0;
  std::string run;
  int64_t run_age_ms = kGatherAgeMs;  // other values are for tests; kept by reply_init
};

// Empties the reply (held chunks, send buffer, flags); the sink and the
// charset stay.
void reply_init(Reply& reply);

void emit_text(Reply& reply, const char* text);
// 1 on success, 0 when a body could not be sent (the send buffer is then
// unchanged).
int send_buffered(Reply& reply, const char* text);
int send_text(Reply& reply, const char* text);
// Ends the reply: the text still in the send buffer as a body, then the
// sink's end (unless the front end is gone).
void end_reply(Reply& reply);
// Has the sink send the bodies it gathered (the send buffer stays: the
// bodies are cut as always). 1, or 0 when the front end is gone (then
// `front_end_gone` is set).
int flush_before_wait(Reply& reply);

// How soon front_end_left looks at the front end's connection.
enum class LeaveCheck : uint8_t {
  kWhenDue,  // when kLeaveCheckMs have passed since it last looked (the
             // first ask only starts the count: a page that ends sooner is
             // never looked at)
  kNow,      // at once
};
constexpr int64_t kLeaveCheckMs = 5;

// Whether the front end is gone: a send to it failed, or (looked at as
// `when` says, through the sink, without sending) it has closed or reset
// its connection; `front_end_gone` is then set, and nothing more is sent.
bool front_end_left(Reply& reply, LeaveCheck when);

// Opens and closes a run of texts (above); runs nest, the outermost end
// passes the gathered texts on.
void begin_text_run(Reply& reply);
void end_text_run(Reply& reply);

// A run of texts for the life of the scope.
class TextRun {
 public:
  explicit TextRun(Reply& reply) : reply_(reply) { begin_text_run(reply_); }
  ~TextRun() { end_text_run(reply_); }
  TextRun(const TextRun&) = delete;
  TextRun& operator=(const TextRun&) = delete;

 private:
  Reply& reply_;
};

// Passes the held chunks, head first, to emit_text and frees them; the caller
// switches buffering off first. A second flush sends nothing.
void chunk_flush(Reply& reply);
// Whether a header is the last one: the blank line that ends the headers
// follows it.
enum class HeaderPlace : uint8_t { kMoreFollow, kLast };
// "Content-type: text/html\n" ("Content-type: text/html; charset=X\n" when
// the reply names a charset) and, for kLast, the blank line that ends the
// headers.
void write_content_type_header(Reply& reply, HeaderPlace place);
void write_html_footer(Reply& reply);
// Emits text with & < > " written as HTML entities: for client text shown
// in pages the system writes itself.
void emit_escaped(Reply& reply, const char* text);

}  // namespace zrn
