// WebSocket framing for the client side of a connection.
#include "rcon/ws_frames.hpp"

#include <sodium.h>

#include <algorithm>
#include <boost/beast/websocket/error.hpp>
#include <cstring>

#include "platform/unicode.hpp"

namespace brimvale::rcon::ws {

namespace {

using boost::beast::websocket::error;

bool is_control(Opcode op) { return static_cast<std::uint8_t>(op) >= 8; }

bool valid_close_code(std::uint16_t v) {
  switch (v) {
    case 1000: case 1001: case 1002: case 1003: case 1007: case 1008:
    case 1009: case 1010: case 1011: case 1012: case 1013:
      return true;
    case 1004: case 1005: case 1006: case 1014: case 1015:
      return false;
    default:
      return v >= 3000 && v <= 4999;
  }
}

}  // namespace

void append_client_frame(std::string& out, Opcode opcode, std::string_view payload, std::uint32_t mask) {
  const std::size_t n = payload.size();
  const std::size_t at = out.size();
  const std::size_t header = 2 + (n < 126 ? 0 : n <= 0xFFFF ? 2 : 8) + 4;
  out.resize(at + header + n);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
  *p++ = static_cast<unsigned char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (n < 126) {
    *p++ = static_cast<unsigned char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    *p++ = 0x80 | 126;
    *p++ = static_cast<unsigned char>(n >> 8);
    *p++ = static_cast<unsigned char>(n);
  } else {
    *p++ = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<unsigned char>(std::uint64_t{n} >> shift);
  }
  const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
  std::memcpy(p, key, 4);
  p += 4;
  const auto* in = reinterpret_cast<const unsigned char*>(payload.data());
  for (std::size_t i = 0; i < n; ++i) p[i] = in[i] ^ key[i & 3];
}

std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return {};
  std::string out;
  out.push_back(static_cast<char>(*code >> 8));
  out.push_back(static_cast<char>(*code & 0xFF));
  out.append(reason);
  return out;
}

std::uint32_t MaskSource::next() {
  if (left_ == 0) {
    // The library sets its random source up once, safely for every thread, in sodium_init();
    // left to the first draw, two connections opening at once would both do it.
    static const bool ready = ::sodium_init() >= 0;
    static_cast<void>(ready);
    randombytes_buf(pool_, sizeof pool_);
    left_ = std::size(pool_);
  }
  return pool_[--left_];
}

std::span<char> FrameReader::prepare(std::size_t min) {
  // A frame larger than a read has its room already (made when its header came): asking for more
  // than its rest would double a buffer of many megabytes for a few bytes.
  const std::size_t have = end_ - start_;
  if (frame_size_ > min && frame_size_ > have) min = std::min(min, frame_size_ - have);
  return reserve(min);
}

std::span<char> FrameReader::reserve(std::size_t min) {
  if (start_ == end_) start_ = end_ = 0;
  if (buffer_.size() - end_ < min) {
    if (start_ > 0) {
      // Move what is unread to the front before growing.
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() - end_ < min) buffer_.resize(std::max(buffer_.size() * 2, end_ + min));
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::append(std::string_view bytes) {
  // A fresh reader has no buffer yet: its room would be a null pointer, which memcpy may not take
  // even for no bytes.
  if (bytes.empty()) return;
  auto room = reserve(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

void FrameReader::shrink() {
  constexpr std::size_t keep = 256 * 1024;
  // A large frame still arriving keeps its buffer: dropping it would mean growing it again at the
  // next read, copying and clearing megabytes for every few bytes the server sends.
  if (buffer_.size() > keep && std::max(end_ - start_, frame_size_) <= keep / 2) {
    std::vector<char> smaller(keep);
    std::memcpy(smaller.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    buffer_.swap(smaller);
  }
  if (message_.capacity() > keep && !message_opcode_) std::string().swap(message_);
}

std::optional<FrameEvent> FrameReader::next(boost::system::error_code& ec) {
  auto fail = [&](error e) -> std::optional<FrameEvent> {
    failed_ = true;
    ec = e;
    return std::nullopt;
  };
  for (;;) {
    frame_size_ = 0;
    if (failed_) return std::nullopt;
    const std::size_t have = end_ - start_;
    if (have < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const bool fin = (p[0] & 0x80) != 0;
    if (p[0] & 0x70) return fail(error::bad_reserved_bits);
    const auto opcode = static_cast<Opcode>(p[0] & 0x0F);
    switch (opcode) {
      case Opcode::continuation: case Opcode::text: case Opcode::binary:
      case Opcode::close: case Opcode::ping: case Opcode::pong:
        break;
      default:
        return fail(error::bad_opcode);
    }
    if (p[1] & 0x80) return fail(error::bad_masked_frame);  // a server never masks
    std::uint64_t length = p[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (have < 4) return std::nullopt;
      length = (std::uint64_t{p[2]} << 8) | p[3];
      if (length < 126) return fail(error::bad_size);
      header = 4;
    } else if (length == 127) {
      if (have < 10) return std::nullopt;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      if (length <= 0xFFFF || (length >> 63)) return fail(error::bad_size);
      header = 10;
    }
    if (is_control(opcode)) {
      if (length > 125) return fail(error::bad_control_size);
      if (!fin) return fail(error::bad_control_fragment);
    } else {
      if (opcode == Opcode::continuation && !message_opcode_) return fail(error::bad_continuation);
      if (opcode != Opcode::continuation && message_opcode_) return fail(error::bad_data_frame);
      // message_ holds the previous fragmented message until a new one starts: only the fragments
      // of the message under way count.
      const std::size_t so_far = opcode == Opcode::continuation ? message_.size() : 0;
      if (length > max_frame_ || length > max_message_ || so_far + length > max_message_) {
        return fail(error::message_too_big);
      }
    }
    if (have < header + length) {
      // Make room for the whole frame at once, so a large one does not grow the buffer by halves.
      frame_size_ = header + static_cast<std::size_t>(length);
      if (frame_size_ > buffer_.size() - start_) reserve(frame_size_ - have);
      return std::nullopt;
    }
    const std::string_view payload(buffer_.data() + start_ + header, static_cast<std::size_t>(length));
    start_ += header + static_cast<std::size_t>(length);

    if (is_control(opcode)) {
      if (opcode == Opcode::close) {
        if (payload.size() == 1) return fail(error::bad_close_size);
        if (payload.size() >= 2) {
          const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                       static_cast<unsigned char>(payload[1]));
          if (!valid_close_code(code)) return fail(error::bad_close_code);
          if (!platform::is_valid_utf8(payload.substr(2))) return fail(error::bad_close_payload);
        }
      }
      return FrameEvent{opcode, payload};
    }
    if (fin && !message_opcode_) {
      // A whole message in one frame, read where it lies.
      if (opcode == Opcode::text && !platform::is_valid_utf8(payload)) return fail(error::bad_frame_payload);
      return FrameEvent{opcode, payload};
    }
    if (!message_opcode_) {
      message_opcode_ = opcode;
      message_.clear();
    }
    message_.append(payload);
    if (!fin) continue;
    const Opcode whole = *message_opcode_;
    message_opcode_.reset();
    if (whole == Opcode::text && !platform::is_valid_utf8(message_)) return fail(error::bad_frame_payload);
    return FrameEvent{whole, message_};
  }
}

}  // namespace brimvale::rcon::ws
