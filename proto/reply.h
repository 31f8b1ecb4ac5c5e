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
// The sink takes the bodies: a PacketSink sends each as a body pair on the
// front end's connection and ends the reply with "__EndReply"; a StringSink
// keeps them in memory (tests see a page without a front end). Once the
// sink could not take a body, `front_end_gone` is set: the page can no
// longer arrive, nothing more is sent, and the interpreter stops the
// template. A reply without a sink takes nothing (its first body sets
// `front_end_gone`).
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

constexpr int32_t kSendBufferSize = 1024;  // send buffer, terminator included
constexpr int32_t kChunkTextSize = 1024;   // a chunk holds 1,023 characters
constexpr int32_t kMaxHeldChunks = 16384;  // about 16 MiB of held reply text

// Where the bodies of a reply go.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Takes one body: `length` bytes of text (a zero byte follows them). 1
  // when it was taken, 0 when it could not be (the reply then sends
  // nothing more).
  virtual int send_body(const char* text, int32_t length) = 0;
  // Ends the reply; failures are ignored (the connection is closed next).
  virtual void end_reply() = 0;
};

// The front end's connection: each body as a body pair ("__Body" and the
// text, both packets in one gathered send), the end as "__EndReply".
// is_tcp chooses the transport's packet routines (proto/packet.h).
class PacketSink final : public ReplySink {
 public:
  PacketSink(int fd, int is_tcp) : fd_(fd), is_tcp_(is_tcp) {}
  int send_body(const char* text, int32_t length) override;
  void end_reply() override;

 private:
  int fd_;
  int is_tcp_;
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
  uint8_t front_end_gone = 0;  // the sink could not take a body
  int32_t send_used = 0;
  char send_buffer[kSendBufferSize] = {};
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

// Passes the held chunks, head first, to emit_text and frees them; the caller
// switches buffering off first. A second flush sends nothing.
void chunk_flush(Reply& reply);
// "Content-type: text/html\n" ("Content-type: text/html; charset=X\n" when
// the reply names a charset) and, when end_headers is non-zero, the blank
// line that ends the headers.
void write_content_type_header(Reply& reply, int end_headers);
void write_html_footer(Reply& reply);
// Emits text with & < > " written as HTML entities: for client text shown
// in pages the system writes itself.
void emit_escaped(Reply& reply, const char* text);

}  // namespace zrn
