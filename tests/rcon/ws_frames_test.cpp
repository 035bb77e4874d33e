// WebSocket framing of the client side: what the server's bytes give, and what we put on the wire.
#include "rcon/ws_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/websocket/error.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::rcon::ws {
namespace {

using boost::beast::websocket::error;

// A server frame: unmasked, with the shortest length form unless `long_form` asks for 64 bits.
std::string frame(int first_byte, std::string_view payload, bool long_form = false) {
  // The first byte carries FIN and the opcode as RFC 6455 lays them out: 0x81 is a final text
  // frame, 0x01 a text frame with more to come, 0x80 the last continuation. The second byte never
  // has the mask bit, as a server's frames must not.
  std::string out(1, static_cast<char>(first_byte));
  const std::size_t n = payload.size();
  if (long_form) {
    // 127 announces eight length bytes; any size may take this form, which lets a case send a
    // longer length form than the size needs.
    out.push_back(static_cast<char>(127));
    // Big-endian, most significant byte first: 70000 gives 00 00 00 00 00 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(std::uint64_t{n} >> shift));
  } else if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else {
    // 126 announces a 16-bit big-endian length, so 300 gives 0x01 0x2C; payloads over 65535 bytes
    // must pass long_form.
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  return out + std::string(payload);
}

// Everything the reader gives for `bytes` fed `step` bytes at a time: "text:..", "close:..", ...,
// and "fault:<message>" at a fault.
std::vector<std::string> read_all(const std::string& bytes, std::size_t step = 1 << 20, std::size_t max = 1 << 20,
                                  std::size_t max_frame = 1 << 20) {
  // max limits a whole message and max_frame a single frame; the 1 MiB defaults stay clear of the
  // framing cases.
  FrameReader reader(max, max_frame);
  std::vector<std::string> got;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    reader.append(std::string_view(bytes).substr(at, step));
    boost::system::error_code ec;
    // One chunk can complete several frames, so next is drained until it yields nothing before
    // more bytes are fed.
    while (auto event = reader.next(ec)) {
      // Indexed by opcode value: 3 to 7 are reserved and unnamed, 8 to 10 are close, ping and
      // pong.
      const char* names[] = {"cont", "text", "binary", "", "", "", "", "", "close", "ping", "pong"};
      got.push_back(std::string(names[static_cast<int>(event->opcode)]) + ":" + std::string(event->payload));
    }
    // Nothing is fed after a fault, so a fault is always the last entry.
    if (ec) {
      got.push_back("fault:" + ec.message());
      break;
    }
  }
  return got;
}

using Got = std::vector<std::string>;

TEST(FrameReader, MessagesAndControlFramesInOrderWhateverTheChunks) {
  const std::string big(70000, 'x');
  // The ping sits between the fragments of the second message and is expected before it: control
  // frames come out as they arrive, fragments only once the final one is in. The 300-byte text
  // takes the 16-bit length, the 70000-byte one the 64-bit form.
  const std::string bytes = frame(0x81, "one") + frame(0x01, "frag") + frame(0x89, "p") + frame(0x00, "men") +
                            frame(0x80, "ted") + frame(0x82, "\x01\x02") + frame(0x8A, "") +
                            frame(0x81, big.substr(0, 300)) + frame(0x81, big, true) + frame(0x88, "\x03\xE8" "bye");
  const Got want = {"text:one", "ping:p", "text:fragmented", "binary:\x01\x02", "pong:",
                    "text:" + big.substr(0, 300), "text:" + big, "close:\x03\xE8" "bye"};
  // Steps of 1 and 7 split headers and payloads at every point; 4096 and the whole buffer put
  // several frames in one chunk.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(read_all(bytes, step), want);
  }
}

TEST(FrameReader, FaultsInWhatTheServerSends) {
  // Builds the same text read_all records, so expected and actual faults compare as strings.
  auto fault = [](error e) { return "fault:" + boost::system::error_code(e).message(); };
  struct Case {
    const char* name;
    std::string bytes;
    std::string last;
  } cases[] = {
      {"reserved bits", frame(0xC1, "x"), fault(error::bad_reserved_bits)},
      {"unknown opcode", frame(0x83, "x"), fault(error::bad_opcode)},
      {"masked by the server", std::string("\x81\x81\x01\x02\x03\x04x", 7), fault(error::bad_masked_frame)},
      {"16-bit length for a short frame", std::string("\x81\x7E\x00\x05hello", 9), fault(error::bad_size)},
      {"64-bit length for a short frame", frame(0x81, "hello", true), fault(error::bad_size)},
      {"long control frame", frame(0x89, std::string(126, 'p')), fault(error::bad_control_size)},
      {"fragmented control frame", frame(0x09, "p"), fault(error::bad_control_fragment)},
      {"continuation without a start", frame(0x80, "x"), fault(error::bad_continuation)},
      {"new message inside a fragmented one", frame(0x01, "a") + frame(0x81, "b"), fault(error::bad_data_frame)},
      {"text that is not UTF-8", frame(0x81, "\xC3\x28"), fault(error::bad_frame_payload)},
      {"fragments that are not UTF-8 together", frame(0x01, "\xE2\x82") + frame(0x80, "x"),
       fault(error::bad_frame_payload)},
      {"surrogate in text", frame(0x81, "\xED\xA0\x80"), fault(error::bad_frame_payload)},
      {"bad byte after a run of ASCII", frame(0x81, "0123456789abcdef\xC3\x28"), fault(error::bad_frame_payload)},
      {"bad byte inside the first eight", frame(0x81, "abc\xFF" "defghijklmnop"), fault(error::bad_frame_payload)},
      {"close of one byte", frame(0x88, "\x03"), fault(error::bad_close_size)},
      {"reserved close code", frame(0x88, "\x03\xED"), fault(error::bad_close_code)},
      {"close reason not UTF-8", frame(0x88, "\x03\xE8\xFF"), fault(error::bad_close_payload)},
      {"message over the limit", frame(0x81, std::string(1025, 'a')), fault(error::message_too_big)},
      {"fragments over the limit", frame(0x01, std::string(600, 'a')) + frame(0x80, std::string(600, 'a')),
       fault(error::message_too_big)},
      {"binary may hold any bytes", frame(0x82, "\xFF"), "binary:\xFF"},
      {"UTF-8 of every length", frame(0x81, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
       "text:a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A message limit of 1024 rejects the 1025-byte message and the two 600-byte fragments, 1200
    // together, while frames may still reach 1 MiB.
    const Got got = read_all(c.bytes, 1 << 20, 1024);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.last);
  }
}

// A message may be longer than one frame may be, when it comes in fragments.
TEST(FrameReader, FrameAndMessageLimits) {
  const std::string too_big = "fault:" + boost::system::error_code(error::message_too_big).message();
  const std::string a512(512, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::string last;
  } cases[] = {
      {"a frame at the frame limit", frame(0x81, a512), "text:" + a512},
      {"a frame over it", frame(0x81, a512 + "b"), too_big},
      {"a binary frame over it", frame(0x82, a512 + "b"), too_big},
      {"a fragment over it", frame(0x01, "a") + frame(0x80, a512 + "b"), too_big},
      {"a message at the message limit in two frames", frame(0x01, a512) + frame(0x80, a512),
       "text:" + a512 + a512},
      {"one byte more in a third frame", frame(0x01, a512) + frame(0x00, a512) + frame(0x80, "b"), too_big},
      // Each message is judged alone: what an earlier fragmented message held does not count.
      {"a whole message after a fragmented one at the limit",
       frame(0x01, a512) + frame(0x80, a512) + frame(0x81, a512), "text:" + a512},
      {"a fragmented message after one at the limit",
       frame(0x01, a512) + frame(0x80, a512) + frame(0x01, a512) + frame(0x80, a512), "text:" + a512 + a512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages up to 1024 bytes, frames up to 512: two full frames make exactly 1024, and 512 plus
    // 512 plus 1 in three frames goes one over.
    const Got got = read_all(c.bytes, 1 << 20, 1024, 512);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.last);
  }
}

// A large frame that trickles in is assembled in one buffer, made when its header comes: the
// buffer is neither given back nor grown while the frame arrives (each would copy megabytes per
// read), and is given back once the frame has been read.
TEST(FrameReader, ALargeFrameArrivingInSmallPiecesKeepsOneBuffer) {
  // A 2 MiB payload under a 4 MiB frame limit and an 8 MiB message limit, so no limit is reached.
  const std::string payload(2 << 20, 'z');
  const std::string bytes = frame(0x82, payload, true);
  FrameReader reader(8 << 20, 4 << 20);
  std::size_t at = 0, frame_buffer = 0;
  std::optional<std::string> got;
  while (at < bytes.size()) {
    // What the connection's reader does around every read.
    reader.shrink();
    auto room = reader.prepare();
    if (frame_buffer != 0) ASSERT_EQ(reader.capacity(), frame_buffer) << "before a read at " << at;
    // At most 1448 bytes per read, and never more than the room prepare offered or than is left to
    // send.
    const std::size_t n = std::min({room.size(), std::size_t{1448}, bytes.size() - at});
    std::copy_n(bytes.data() + at, n, room.data());
    reader.commit(n);
    at += n;
    boost::system::error_code ec;
    if (auto event = reader.next(ec)) got = std::string(event->payload);
    ASSERT_FALSE(ec) << ec.message();
    // From 10 bytes on, the whole header (2 bytes plus 8 length bytes) is in and the frame's size
    // is known; until the payload completes, capacity must stay at its first value and hold the
    // whole frame.
    if (at >= 10 && !got) {
      if (frame_buffer == 0) frame_buffer = reader.capacity();
      ASSERT_GE(frame_buffer, bytes.size());
      ASSERT_EQ(reader.capacity(), frame_buffer) << "after a read at " << at;
    }
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, payload);
  reader.shrink();
  // Once the frame has been read, shrink must bring the buffer back to at most 256 KiB.
  EXPECT_LE(reader.capacity(), std::size_t{256 * 1024});
}

// The bytes behind the handshake answer may be none at all, before the reader has any buffer.
TEST(FrameReader, NothingAppendedToAFreshReaderIsNothing) {
  FrameReader reader(1024, 1024);
  // An empty append to a reader that has never buffered anything must give neither an event nor a
  // fault.
  reader.append({});
  EXPECT_EQ(reader.buffered(), 0u);
  boost::system::error_code ec;
  EXPECT_FALSE(reader.next(ec));
  EXPECT_FALSE(ec);
  reader.append(frame(0x81, "after"));
  reader.append({});
  const auto event = reader.next(ec);
  ASSERT_TRUE(event) << ec.message();
  EXPECT_EQ(event->payload, "after");
}

TEST(ClientFrames, MaskedAndReadableByTheServer) {
  std::string out;
  append_client_frame(out, Opcode::text, "Hi", 0x01020304);
  // 0x82 is the mask bit with length 2, then the key in big-endian order, then each byte XORed
  // with its key byte: 'H' 0x48 ^ 0x01 = 0x49, 'i' 0x69 ^ 0x02 = 0x6B.
  EXPECT_EQ(out, std::string("\x81\x82\x01\x02\x03\x04\x49\x6B", 8));
  // Sizes on each side of the length forms: 125 is the last 7-bit length, 126 the first 16-bit
  // one, 65535 the last 16-bit one and 65536 the first 64-bit one.
  for (std::size_t n : {std::size_t{125}, std::size_t{126}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(n);
    std::string frame_bytes;
    const std::string payload(n, 'z');
    append_client_frame(frame_bytes, Opcode::text, payload, 0xA1B2C3D4);
    // Unmask as a server would.
    const std::size_t header = n < 126 ? 2 : n <= 0xFFFF ? 4 : 10;
    ASSERT_EQ(frame_bytes.size(), header + 4 + n);
    std::string unmasked = frame_bytes.substr(header + 4);
    // Payload byte i is XORed with key byte i % 4.
    for (std::size_t i = 0; i < n; ++i) unmasked[i] ^= frame_bytes[header + (i % 4)];
    EXPECT_EQ(unmasked, payload);
  }
  // Without a code the close payload is empty; with one, the code goes first as two big-endian
  // bytes (1000 is 0x03 0xE8), then the reason.
  EXPECT_EQ(close_payload(std::nullopt), "");
  EXPECT_EQ(close_payload(1000, "bye"), std::string("\x03\xE8" "bye", 5));
}

}  // namespace
}  // namespace brimvale::rcon::ws
