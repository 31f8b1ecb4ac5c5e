/*
 * Carries reply text from the interpreter to the front end in stages. emit_text holds it in chunks
 * while buffering is on; otherwise it goes through the open run, if there is one, into the send
 * buffer, and from there to the sink as bodies. Each stage must be emptied before the next one, or
 * text would change its order. A failure anywhere below is remembered in front_end_gone, which is
 * why several callers here ignore return values.
 */
#include "proto/reply.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "proto/items.h"
#include "proto/packet.h"

namespace zrn {

namespace {

// One body to the sink. After one failure nothing more is tried: a front
// end that stopped reading would make every further send wait out the
// socket's time-out.
int send_body(Reply& reply, const char* text, size_t length) {
  if (reply.front_end_gone) return 0;
  // A missing sink, a length beyond int32_t and a refused body all count as the front end being
  // gone.
  if (reply.sink == nullptr || length > static_cast<size_t>(INT32_MAX) ||
      !reply.sink->send_body(text, static_cast<int32_t>(length))) {
    reply.front_end_gone = 1;
    return 0;
  }
  return 1;
}

int send_held_buffer(Reply& reply) {
  return send_body(reply, reply.send_buffer, static_cast<size_t>(reply.send_used));
}

void empty_send_buffer(Reply& reply) {
  reply.send_used = 0;
  reply.send_buffer[0] = '\0';
}

// The texts of the open run to the send buffer, as one text.
void pass_run(Reply& reply) {
  if (reply.run.empty()) return;
  // The result can be ignored: a failure is kept in front_end_gone, and the run is dropped either
  // way.
  send_buffered(reply, reply.run.c_str());
  reply.run.clear();
}

void gather_in_run(Reply& reply, const char* text) {
  const int64_t now = now_coarse_ms();
  if (reply.run.empty()) {
    reply.run_since_ms = now;
    if (reply.run.capacity() < static_cast<size_t>(kRunBytes)) reply.run.reserve(kRunBytes);
  }
  reply.run.append(text);
  // The age is looked at only when a text arrives; no timer runs. Texts are never split here:
  // 16,380 gathered bytes and a text of 10 pass on together as 16,390.
  if (reply.run.size() >= static_cast<size_t>(kRunBytes) || now - reply.run_since_ms >= reply.run_age_ms) pass_run(reply);
}

}  // namespace

// ---- sinks ----

namespace {
constexpr int32_t kBodyMarkerLength = sizeof kBodyMarker - 1;
constexpr int32_t kEndReplyLength = sizeof kEndReplyMarker - 1;
}  // namespace

int PacketSink::send_gathered(const char* text, int32_t length) {
  if (failed_) return 0;
  const int sent = send_laid_out(fd_, kind_, gathered_, static_cast<size_t>(used_),
                                 text != nullptr ? kBodyMarker : nullptr, text, length);
  // The gathered bytes count as gone even after a failure, and failed_ is never reset, so no later
  // packet can follow a send that broke off.
  used_ = 0;
  if (sent != 1) failed_ = 1;
  return failed_ ? 0 : 1;
}

int PacketSink::send_body(const char* text, int32_t length) {
  if (failed_ || length < 0) return 0;
  // Computed in 64 bits, since a length near INT32_MAX would overflow. A text of 1,023 characters
  // needs 1,029 bytes with its marker, plus two headers.
  const int64_t pair = 2 * int64_t{kPacketHeaderSize} + kBodyMarkerLength + length;
  // Also covers a pair larger than the whole buffer: the text is sent from where it lies and never
  // copied into gathered_.
  if (used_ + pair > kGatherBytes) return send_gathered(text, length);
  const int64_t now = now_coarse_ms();
  if (used_ == 0) oldest_ms_ = now;
  used_ += lay_out_packet(gathered_ + used_, kBodyMarker, kBodyMarkerLength);
  used_ += lay_out_packet(gathered_ + used_, text, length);
  if (now - oldest_ms_ >= gather_age_ms_) return flush();
  return 1;
}

int PacketSink::flush() {
  // Must come before the test for an empty buffer, because a failed send leaves used_ at 0 and
  // would otherwise look like success.
  if (failed_) return 0;
  if (used_ == 0) return 1;
  return send_gathered(nullptr, 0);
}

void PacketSink::end_reply() {
  if (failed_) return;
  // Makes room first, since the marker is laid into the buffer itself and not passed as a text.
  if (used_ + kPacketHeaderSize + kEndReplyLength > kGatherBytes && !flush()) return;
  used_ += lay_out_packet(gathered_ + used_, kEndReplyMarker, kEndReplyLength);
  send_gathered(nullptr, 0);
}

bool PacketSink::front_end_closed() { return socket_peer_closed(fd_); }

int StringSink::send_body(const char* text, int32_t length) {
  // Copies the bytes, because the reply reuses its send buffer for the next body.
  bodies.emplace_back(text, static_cast<size_t>(length));
  return 1;
}

std::string StringSink::text() const {
  std::string all;
  for (const std::string& body : bodies) all += body;
  return all;
}

// ---- chunk list ----

int ChunkList::append() {
  if (count_ >= kMaxHeldChunks) return 0;
  // Without nothrow, running out of memory would throw instead of giving 0.
  std::unique_ptr<OutputChunk> chunk(new (std::nothrow) OutputChunk);
  if (!chunk) return 0;
  // Taken before the move, which leaves chunk null.
  OutputChunk* added = chunk.get();
  if (tail_ != nullptr) {
    tail_->next = std::move(chunk);
  } else {
    head_ = std::move(chunk);
  }
  tail_ = added;
  ++count_;
  return 1;
}

// Each step takes the next chunk out of the old head before that head is freed, so its destructor
// finds no successor to free in turn.
void ChunkList::clear() {
  while (head_) head_ = std::move(head_->next);
  tail_ = nullptr;
  count_ = 0;
}

void ChunkList::detach_into(ChunkList& out) {
  out.clear();
  out.head_ = std::move(head_);
  out.tail_ = tail_;
  out.count_ = count_;
  // The move empties head_ alone. A tail_ left behind would make the next append link its chunk
  // into the other list.
  tail_ = nullptr;
  count_ = 0;
}

// ---- the reply ----

void reply_init(Reply& reply) {
  reply.buffering = 0;
  reply.header_sent = 0;
  reply.chunks.clear();
  reply.held_overflow = 0;
  reply.front_end_gone = 0;
  reply.next_leave_check_ms = 0;
  empty_send_buffer(reply);
  // run_since_ms needs no reset, as the first text of a run sets it.
  reply.run_depth = 0;
  reply.run.clear();
}

void emit_text(Reply& reply, const char* text) {
  if (text == nullptr) return;
  if (reply.buffering == 0) {
    if (reply.run_depth > 0) {
      gather_in_run(reply, text);
    } else {
      send_text(reply, text);
    }
    return;
  }
  if (reply.chunks.empty() && !reply.chunks.append()) {
    reply.held_overflow = 1;
    return;
  }
  const char* p = text;
  // Fills the last chunk, then adds another: 1,500 characters into an empty list become 1,023 and
  // 477. If no chunk can be added, what was copied so far stays.
  while (*p != '\0') {
    OutputChunk* tail = reply.chunks.tail();
    if (tail->used >= kChunkTextSize - 1) {
      if (!reply.chunks.append()) {  // the bound or memory: the rest is dropped
        reply.held_overflow = 1;
        return;
      }
      continue;
    }
    while (*p != '\0' && tail->used < kChunkTextSize - 1) tail->text[tail->used++] = *p++;
    tail->text[tail->used] = '\0';
  }
}

int send_buffered(Reply& reply, const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // Strictly less, to leave room for the terminator: with 1,000 bytes used, a text of 23 still
  // fits and one of 24 does not.
  if (length < static_cast<size_t>(kSendBufferSize - reply.send_used)) {
    std::memcpy(reply.send_buffer + reply.send_used, text, length + 1);
    reply.send_used += static_cast<int32_t>(length);
    return 1;
  }
  // The held text goes first to keep the order, whether the new text is then buffered or sent as
  // its own body.
  if (!send_held_buffer(reply)) return 0;
  empty_send_buffer(reply);
  if (length < static_cast<size_t>(kSendBufferSize)) {
    std::memcpy(reply.send_buffer, text, length + 1);
    reply.send_used = static_cast<int32_t>(length);
    return 1;
  }
  return send_body(reply, text, length);
}

// Goes past the run and the held chunks, so it would overtake any text still waiting there.
int send_text(Reply& reply, const char* text) { return send_buffered(reply, text) ? 1 : 0; }

void begin_text_run(Reply& reply) { ++reply.run_depth; }

void end_text_run(Reply& reply) {
  // An end without a matching begin does nothing, so the depth cannot fall below 0.
  if (reply.run_depth > 0 && --reply.run_depth == 0) pass_run(reply);
}

void end_reply(Reply& reply) {
  // The run comes first because it empties into the send buffer. Chunks still held are not sent
  // here; chunk_flush must have run before.
  pass_run(reply);
  if (reply.send_used > 0) send_held_buffer(reply);
  empty_send_buffer(reply);
  if (!reply.front_end_gone && reply.sink != nullptr) reply.sink->end_reply();
}

int flush_before_wait(Reply& reply) {
  pass_run(reply);
  if (reply.front_end_gone) return 0;
  if (reply.sink != nullptr && !reply.sink->flush()) reply.front_end_gone = 1;
  return reply.front_end_gone ? 0 : 1;
}

bool front_end_left(Reply& reply, LeaveCheck when) {
  if (reply.front_end_gone) return true;
  if (reply.sink == nullptr) return false;
  if (when == LeaveCheck::kWhenDue) {
    const int64_t now = now_coarse_ms();
    // Asked first at 100 ms, this sets the next look to 105: an ask at 103 gives false without
    // looking, one at 105 looks. A kNow ask leaves that time as it is.
    const bool first = reply.next_leave_check_ms == 0;
    if (!first && now < reply.next_leave_check_ms) return false;
    reply.next_leave_check_ms = now + kLeaveCheckMs;
    if (first) return false;
  }
  if (reply.sink->front_end_closed()) reply.front_end_gone = 1;
  return reply.front_end_gone != 0;
}

void chunk_flush(Reply& reply) {
  ChunkList held;
  // The list is detached before it is walked, so emit_text never appends to the list being read.
  // The chunks are freed when held goes out of scope.
  reply.chunks.detach_into(held);
  for (const OutputChunk* c = held.head(); c != nullptr; c = c->next.get()) emit_text(reply, c->text);
}

void emit_escaped(Reply& reply, const char* text) {
  if (text == nullptr) return;
  char piece[256];
  int32_t used = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char* entity = nullptr;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: break;
    }
    int32_t need = entity ? text_len(entity) : 1;
    // Sends the piece first when the next part and a terminator would not both fit, so an entity
    // is never cut in two. With 250 bytes used, "&amp;" still fits; with 251 it starts a new
    // piece.
    if (used + need >= static_cast<int32_t>(sizeof piece)) {
      piece[used] = '\0';
      emit_text(reply, piece);
      used = 0;
    }
    if (entity) {
      std::memcpy(piece + used, entity, static_cast<size_t>(need));
    } else {
      piece[used] = *p;
    }
    used += need;
  }
  piece[used] = '\0';
  emit_text(reply, piece);
}

// Only emits the text; header_sent is not changed here.
void write_content_type_header(Reply& reply, HeaderPlace place) {
  if (reply.charset.empty()) {
    emit_text(reply, "Content-type: text/html\n");
  } else {
    emit_text(reply, "Content-type: text/html; charset=");
    emit_text(reply, reply.charset.c_str());
    emit_text(reply, "\n");
  }
  if (place == HeaderPlace::kLast) emit_text(reply, "\n");
}

void write_html_footer(Reply& reply) { emit_text(reply, "</HTML>"); }

}  // namespace zrn
