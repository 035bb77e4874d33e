// WebSocket framing for the client side of a connection (RFC 6455, no extensions): masked frames
// out, and server frames read out of a byte buffer without one wait per frame.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::rcon::ws {

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Appends one complete, unfragmented client frame: FIN set, `payload` masked with `mask`.
void append_client_frame(std::string& out, Opcode opcode, std::string_view payload, std::uint32_t mask);

// The payload of a Close frame: nothing, or the code (big-endian) and the reason.
std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason = {});

// Masks for client frames from the system's random source, drawn in batches.
class MaskSource {
 public:
  std::uint32_t next();

 private:
  std::uint32_t pool_[64] = {};
  std::size_t left_ = 0;
};

// One complete message or control frame from the server. `payload` stays valid until the next
// call to FrameReader::next() or prepare().
struct FrameEvent {
  Opcode opcode = Opcode::text;  // text, binary, close, ping or pong
  std::string_view payload;
};

// Takes the bytes the server sends and gives back its messages (fragments joined) and control
// frames, in order. Faults are reported with the WebSocket error codes (a masked frame, bad
// opcodes or sizes, a broken fragment sequence, text that is not UTF-8, a bad Close frame, a
// message over `max_message` bytes or a frame over `max_frame` bytes, both reported as
// message_too_big); after a fault the reader gives nothing more.
class FrameReader {
 public:
  FrameReader(std::size_t max_message, std::size_t max_frame) : max_message_(max_message), max_frame_(max_frame) {}

  // Room for the next read: at least `min` bytes, or the rest of a larger frame under way when that
  // is less (its room was made when its header came, so a read never grows the buffer past it).
  std::span<char> prepare(std::size_t min = 16 * 1024);
  // `n` bytes written into the room prepare() gave.
  void commit(std::size_t n) { end_ += n; }
  // Bytes that arrived before reading started (after the opening handshake).
  void append(std::string_view bytes);

  // The next message or control frame, or none when more bytes are needed (or after a fault,
  // which is set in `ec`).
  std::optional<FrameEvent> next(boost::system::error_code& ec);

  // Bytes held but not yet read, and the size of the buffer, for tests.
  std::size_t buffered() const { return end_ - start_; }
  std::size_t capacity() const { return buffer_.size(); }
  // Releases a buffer grown for a large message once it is no longer needed (never while a large
  // frame is still arriving in it).
  void shrink();

 private:
  // Room for at least `min` more bytes at the end of the buffer.
  std::span<char> reserve(std::size_t min);

  std::size_t max_message_;
  std::size_t max_frame_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;  // unread bytes are [start_, end_)
  std::size_t frame_size_ = 0;       // header and payload of the incomplete frame at start_, once known
  std::string message_;              // fragments of a message so far
  std::optional<Opcode> message_opcode_;
  bool failed_ = false;
};

}  // namespace brimvale::rcon::ws
