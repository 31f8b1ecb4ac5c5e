#include "proto/reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "proto/packet.h"
#include "testing/test_sockets.h"

namespace zrn {
namespace {

// A reply into a string sink: the test sees every body it sent.
class ReplyOutput : public ::testing::Test {
 protected:
  std::string buffered() const { return std::string(r_.send_buffer, static_cast<size_t>(r_.send_used)); }

  StringSink sink_;
  Reply r_{&sink_};
};

TEST_F(ReplyOutput, SendBufferBoundaries) {
  struct Case {
    size_t before;                    // characters already in the buffer
    size_t added;                     // length of the emitted text
    std::vector<size_t> sent_bodies;  // lengths of the bodies sent
    size_t left;                      // characters left in the buffer
  };
  const Case cases[] = {
      {0, 3, {}, 3},
      {1000, 30, {1000}, 30},
      {0, 1500, {0, 1500}, 0},
      {1023, 1, {1023}, 1},
      {1023, 0, {}, 1023},
      {1, 1022, {}, 1023},
      {1, 1023, {1}, 1023},
      {0, 1024, {0, 1024}, 0},
      {500, 1024, {500, 1024}, 0},
  };
  for (const Case& c : cases) {
    reply_init(r_);
    sink_.bodies.clear();
    std::string first(c.before, 'a'), second(c.added, 'b');
    if (c.before > 0) {
      ASSERT_EQ(send_buffered(r_, first.c_str()), 1);
    }
    ASSERT_EQ(send_buffered(r_, second.c_str()), 1);
    EXPECT_EQ(r_.send_used, static_cast<int32_t>(c.left));
    std::string whole = first + second;
    EXPECT_EQ(buffered(), whole.substr(whole.size() - c.left));
    std::vector<size_t> lengths;
    for (const std::string& body : sink_.bodies) lengths.push_back(body.size());
    EXPECT_EQ(lengths, c.sent_bodies) << c.before << "+" << c.added;
    EXPECT_EQ(sink_.text() + buffered(), whole);
  }
}

TEST_F(ReplyOutput, HeldTextFillsChunksOf1023) {
  r_.buffering = 1;
  emit_text(r_, std::string(2500, 'h').c_str());
  std::vector<int32_t> used;
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) {
    used.push_back(c->used);
    EXPECT_EQ(std::string(c->text), std::string(static_cast<size_t>(c->used), 'h'));
  }
  EXPECT_EQ(used, (std::vector<int32_t>{1023, 1023, 454}));
  emit_text(r_, std::string(600, 'i').c_str());
  used.clear();
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) used.push_back(c->used);
  EXPECT_EQ(used, (std::vector<int32_t>{1023, 1023, 1023, 31}));
  EXPECT_EQ(r_.send_used, 0);
  EXPECT_TRUE(sink_.bodies.empty());
}

TEST_F(ReplyOutput, FlushSendsHeldTextOnceInOrder) {
  r_.buffering = 1;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  emit_text(r_, text.c_str());
  r_.buffering = 0;
  emit_text(r_, "Content-type: text/html\n\n");
  chunk_flush(r_);
  chunk_flush(r_);  // nothing left to send
  EXPECT_TRUE(r_.chunks.empty());
  end_reply(r_);
  EXPECT_TRUE(sink_.ended);
  EXPECT_EQ(sink_.text(), "Content-type: text/html\n\n" + text);
}

TEST_F(ReplyOutput, FlushWhileStillHoldingKeepsTheTextHeld) {
  r_.buffering = 1;
  emit_text(r_, std::string(3000, 'x').c_str());
  chunk_flush(r_);  // buffering still on: the text is held again, not looped over
  int32_t total = 0;
  for (const OutputChunk* c = r_.chunks.head(); c; c = c->next.get()) total += c->used;
  EXPECT_EQ(total, 3000);
  EXPECT_TRUE(sink_.bodies.empty());
}

// While a run is open its texts gather and reach the send buffer as one
// text: bodies of the run's size where each text would fill the send buffer
// in turn; the page is the same.
TEST_F(ReplyOutput, ARunPassesItsTextsOnInLargeBodies) {
  r_.run_age_ms = 3600 * 1000;  // however slowly the rows come here
  const std::string row(100, 'r');
  std::string rows;
  emit_text(r_, "head");
  {
    TextRun run(r_);
    for (int i = 0; i < 200; ++i) {
      emit_text(r_, row.c_str());
      rows += row;
    }
  }
  emit_text(r_, "tail");
  end_reply(r_);
  EXPECT_EQ(sink_.text(), "head" + rows + "tail");
  std::vector<size_t> lengths;
  for (const std::string& body : sink_.bodies) lengths.push_back(body.size());
  // 164 rows pass the run's size; the other 36 pass at the run's end (after
  // the empty send buffer's body, as for any text of 1,024 or more).
  EXPECT_EQ(lengths, (std::vector<size_t>{4, 16400, 0, 3600, 4}));
}

// Whatever is emitted inside a run keeps its place: nested runs pass at the
// outermost end, a wait passes the run to the send buffer first, and held
// text (buffering on) is not part of the run.
TEST_F(ReplyOutput, ARunKeepsTheOrderOfTheTexts) {
  begin_text_run(r_);
  emit_text(r_, "a");
  {
    TextRun inner(r_);
    emit_text(r_, "b");
  }
  EXPECT_EQ(buffered(), "");
  EXPECT_EQ(flush_before_wait(r_), 1);
  EXPECT_EQ(buffered(), "ab");
  emit_text(r_, "c");
  r_.buffering = 1;
  emit_text(r_, "held");
  r_.buffering = 0;
  end_text_run(r_);
  EXPECT_EQ(buffered(), "abc");
  chunk_flush(r_);
  end_reply(r_);
  EXPECT_EQ(sink_.text(), "abcheld");
  EXPECT_EQ(r_.run_depth, 0);
}

// A run whose first text has waited kGatherAgeMs passes on with the next
// text: rows that are slow to make still reach the front end in pieces.
TEST_F(ReplyOutput, ARunThatWaitedPassesOn) {
  TextRun run(r_);
  emit_text(r_, "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(kGatherAgeMs * 4 + 20));  // past the coarse clock's step
  emit_text(r_, "second");
  EXPECT_EQ(buffered(), "firstsecond");
  EXPECT_TRUE(r_.run.empty());
}

TEST_F(ReplyOutput, HeaderAndFooter) {
  write_content_type_header(r_, HeaderPlace::kMoreFollow);
  write_content_type_header(r_, HeaderPlace::kLast);
  write_html_footer(r_);
  EXPECT_EQ(buffered(), "Content-type: text/html\nContent-type: text/html\n\n</HTML>");
}

TEST(ReplyWithoutSink, TakesNothingAndCountsTheFrontEndGone) {
  Reply reply;
  ASSERT_EQ(send_buffered(reply, std::string(1500, 'n').c_str()), 0);
  EXPECT_EQ(reply.front_end_gone, 1);
  end_reply(reply);  // nothing to end
}

constexpr int64_t kNeverOld = INT64_MAX / 2;

// A reply whose sink is one end of a connection; the test reads the
// packets from the other end, as a front end does.
class PacketReply : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_EQ(testing_support::tcp_loopback_pair(server_, client_), 1);
    } else {
      ASSERT_EQ(socket_pair(server_, client_), 1);
    }
    ASSERT_EQ(socket_set_timeouts(client_.fd(), 5000), 1);  // a stuck test fails, never hangs
  }
  SocketKind kind() const { return GetParam() ? SocketKind::kTcp : SocketKind::kPipe; }

  // Every packet the server end sent until it closed (read on a thread, so
  // that no send waits for a reader).
  std::vector<std::string> exchange(const std::function<void(Reply&)>& write) {
    std::vector<std::string> packets;
    std::thread front_end([&] {
      PacketBlock block;
      for (int32_t n; (n = recv_packet(client_.fd(), kind(), block)) >= 0;)
        packets.emplace_back(block.get(), static_cast<size_t>(n));
    });
    PacketSink sink(server_.fd(), kind());
    Reply reply(&sink);
    write(reply);
    server_.close();
    front_end.join();
    return packets;
  }

  // The same for a reply of a few bodies, which the connection holds
  // whole: the packets are read after write, so that write can see what
  // has arrived so far (waiting()).
  std::vector<std::string> written(const std::function<void(Reply&)>& write, int64_t gather_age_ms) {
    {
      PacketSink sink(server_.fd(), kind(), gather_age_ms);
      Reply reply(&sink);
      write(reply);
    }
    server_.close();
    std::vector<std::string> packets;
    PacketBlock block;
    for (int32_t n; (n = recv_packet(client_.fd(), kind(), block)) >= 0;)
      packets.emplace_back(block.get(), static_cast<size_t>(n));
    return packets;
  }
  bool waiting() { return socket_wait_readable(client_.fd(), 0) == 1; }

  Socket server_, client_;
};

TEST_P(PacketReply, BodiesGoAsBodyPairsThenTheEnd) {
  std::string big(300000, 'B');
  std::vector<std::string> packets = exchange([&](Reply& r) {
    emit_text(r, "small");
    emit_text(r, big.c_str());
    emit_text(r, "");
    emit_text(r, "tail");
    end_reply(r);
  });
  EXPECT_EQ(packets, (std::vector<std::string>{"__Body", "small", "__Body", big, "__Body", "tail", "__EndReply"}));
}

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, PacketReply, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

// Bodies gather until the size bound; the packets stay those of one send
// per body. (Here bodies never grow old: a busy machine may pause the
// test between two bodies.)
TEST_P(PacketReply, GatheredBodiesLeaveTogetherAtTheSizeBound) {
  constexpr int32_t kPair = 2 * kPacketHeaderSize + 6 + 1000;
  constexpr int kFitting = kGatherBytes / kPair;
  auto piece = [](int i) { return std::string(1000, static_cast<char>('a' + i % 26)); };
  std::vector<std::string> packets = written(
      [&](Reply& r) {
        // Each piece sends the one before it as a body.
        for (int i = 0; i <= kFitting; ++i) emit_text(r, piece(i).c_str());
        EXPECT_FALSE(waiting()) << "bodies below the bound are held";
        emit_text(r, piece(kFitting + 1).c_str());
        EXPECT_TRUE(waiting()) << "the body past the bound takes them all along";
      },
      kNeverOld);
  std::vector<std::string> expected;
  for (int i = 0; i <= kFitting; ++i) expected.insert(expected.end(), {"__Body", piece(i)});
  EXPECT_EQ(packets, expected);
}

TEST_P(PacketReply, FlushBeforeWaitSendsTheGatheredBodiesOnly) {
  std::vector<std::string> packets = written([&](Reply& r) {
    emit_text(r, std::string(1500, 'a').c_str());  // an empty body, then the text as a body of its own
    emit_text(r, "held");
    EXPECT_FALSE(waiting());
    EXPECT_EQ(flush_before_wait(r), 1);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(std::string(r.send_buffer, static_cast<size_t>(r.send_used)), "held");
    end_reply(r);
  }, kNeverOld);
  EXPECT_EQ(packets, (std::vector<std::string>{"__Body", "", "__Body", std::string(1500, 'a'), "__Body", "held",
                                               "__EndReply"}));
}

// A body that waited longer than the gathering age (kGatherAgeMs in the
// server; longer here, so that a busy machine never makes a body old between
// two steps of one emit) leaves with the next one.
TEST_P(PacketReply, OldGatheredBodiesLeaveWithTheNextOne) {
  constexpr int64_t kAgeMs = 500;
  std::vector<std::string> packets = written(
      [&](Reply& r) {
        emit_text(r, std::string(1100, 'o').c_str());  // an empty body, then the o's
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kAgeMs));
        emit_text(r, std::string(1100, 'p').c_str());  // its empty body finds the o's old
        EXPECT_TRUE(waiting());
      },
      kAgeMs);
  // The p's wait for a later body or the end (the reply is not ended here).
  EXPECT_EQ(packets, (std::vector<std::string>{"__Body", "", "__Body", std::string(1100, 'o'), "__Body", ""}));
}

// A front end that left is seen without a send: at once when asked so,
// and at a pass when due (the first pass only starts the count); bodies
// gathered meanwhile are not sent. One that stays is never taken for gone.
TEST_P(PacketReply, AFrontEndThatLeftIsSeenWithoutSending) {
  PacketSink sink(server_.fd(), kind(), kNeverOld);
  Reply r(&sink);
  emit_text(r, std::string(1500, 'g').c_str());  // gathered, not sent
  EXPECT_FALSE(front_end_left(r, LeaveCheck::kNow));
  EXPECT_FALSE(front_end_left(r, LeaveCheck::kWhenDue));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(front_end_left(r, LeaveCheck::kWhenDue)) << "a front end that stays";

  client_.close();
  ASSERT_EQ(socket_wait_readable(server_.fd(), 5000), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(front_end_left(r, LeaveCheck::kWhenDue));
  EXPECT_EQ(r.front_end_gone, 1);
  EXPECT_EQ(send_buffered(r, std::string(1500, 'n').c_str()), 0);

  Reply fresh(&sink);
  EXPECT_FALSE(front_end_left(fresh, LeaveCheck::kWhenDue)) << "the first pass looks at nothing";
  EXPECT_TRUE(front_end_left(fresh, LeaveCheck::kNow));
  Reply without_sink;
  EXPECT_FALSE(front_end_left(without_sink, LeaveCheck::kNow)) << "no sink: nothing to look at";
}

// The send that fails may be a later one than the body's own: a body
// past the size bound makes the sink send what it gathered.
TEST(PacketReplyFailure, FailedSendKeepsTheBuffer) {
  Socket server, client;
  ASSERT_EQ(socket_pair(server, client), 1);
  PacketSink sink(server.fd(), SocketKind::kPipe, kNeverOld);
  Reply r(&sink);
  for (int32_t gathered = 0; gathered + 1014 <= kGatherBytes; gathered += 1014)
    ASSERT_EQ(send_buffered(r, std::string(1000, 'g').c_str()), 1);
  ASSERT_EQ(send_buffered(r, std::string(1000, 'k').c_str()), 1);
  client.close();
  EXPECT_EQ(send_buffered(r, std::string(100, 'n').c_str()), 0);
  EXPECT_EQ(std::string(r.send_buffer, static_cast<size_t>(r.send_used)), std::string(1000, 'k'));
  EXPECT_EQ(r.front_end_gone, 1);
  emit_text(r, std::string(100, 'n').c_str());  // ignored, tried again
  EXPECT_EQ(r.send_used, 1000);
}

}  // namespace
}  // namespace zrn
