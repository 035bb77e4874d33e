// The fast path of the strict JSON reader: well-formed text read a token at a time.
//
// nlohmann's lexer takes one character per call, copies each into two growing buffers and tracks
// lines and columns as it goes, which makes a reply of megabytes cost tens of milliseconds. This
// reader takes strings in runs and hands the handler exactly the events nlohmann's parser would,
// in the same order, with the same ReadProgress at each one, so refusals land on the same place.
// Anything it does not read itself (a syntax fault, a byte-order mark, an ill-formed character,
// a number out of range) ends it at a token boundary: nlohmann's parser then reads the text
// again from the start, skipping the events already handed over, and words the fault itself.
#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/json_lexing.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::json_detail {
namespace {

using json = nlohmann::json;

using lexing::append_utf8;
using lexing::is_digit;
using lexing::is_space;
using lexing::plain_bytes;
using lexing::utf8_length;

class FastReader {
 public:
  FastReader(std::string_view text, ReadProgress& progress, json::json_sax_t& handler, bool checked)
      : text_(text), progress_(progress), handler_(handler), checked_(checked) {}

  FastReadOutcome run() {
    const FastRead how = read_document();
    return {how, events_};
  }

 private:
  FastRead read_document() {
    // A byte-order mark is nlohmann's business, as is every fault in it.
    if (!text_.empty() && static_cast<unsigned char>(text_[0]) == 0xEF) return FastRead::handed_over;
    // true: an array; false: an object.
    std::vector<bool> open;
    for (;;) {
      // A value starts here.
      skip_space();
      if (at_ >= text_.size()) return FastRead::handed_over;
      const char c = text_[at_];
      if (c == '{' || c == '[') {
        const bool array = c == '[';
        ++at_;
        event(at_);
        if (!(array ? handler_.start_array(npos()) : handler_.start_object(npos()))) return FastRead::refused;
        skip_space();
        if (at_ < text_.size() && text_[at_] == (array ? ']' : '}')) {
          ++at_;
          event(at_);
          if (!(array ? handler_.end_array() : handler_.end_object())) return FastRead::refused;
        } else {
          open.push_back(array);
          if (!array) {
            const FastRead key = read_key();
            if (key != FastRead::done) return key;
          }
          continue;
        }
      } else {
        const FastRead scalar = read_scalar(c);
        if (scalar != FastRead::done) return scalar;
      }
      // A value has ended: close what it ended, up to the next value.
      for (;;) {
        skip_space();
        if (open.empty()) return at_ == text_.size() ? FastRead::done : FastRead::handed_over;
        if (at_ >= text_.size()) return FastRead::handed_over;
        const bool array = open.back();
        const char next = text_[at_];
        if (next == ',') {
          ++at_;
          if (!array) {
            skip_space();
            const FastRead key = read_key();
            if (key != FastRead::done) return key;
          }
          break;
        }
        if (next != (array ? ']' : '}')) return FastRead::handed_over;
        ++at_;
        open.pop_back();
        event(at_);
        if (!(array ? handler_.end_array() : handler_.end_object())) return FastRead::refused;
      }
    }
  }

  // A member's name and the colon after it; at_ is on the opening quote.
  FastRead read_key() {
    if (at_ >= text_.size() || text_[at_] != '"') return FastRead::handed_over;
    std::string name;
    if (!read_string(name)) return FastRead::handed_over;
    event(at_);
    if (!handler_.key(name)) return FastRead::refused;
    skip_space();
    if (at_ >= text_.size() || text_[at_] != ':') return FastRead::handed_over;
    ++at_;
    return FastRead::done;
  }

  FastRead read_scalar(char c) {
    switch (c) {
      case '"': {
        std::string value;
        if (!read_string(value)) return FastRead::handed_over;
        event(at_);
        return handler_.string(value) ? FastRead::done : FastRead::refused;
      }
      case 't':
        if (!literal("true")) return FastRead::handed_over;
        event(at_);
        return handler_.boolean(true) ? FastRead::done : FastRead::refused;
      case 'f':
        if (!literal("false")) return FastRead::handed_over;
        event(at_);
        return handler_.boolean(false) ? FastRead::done : FastRead::refused;
      case 'n':
        if (!literal("null")) return FastRead::handed_over;
        event(at_);
        return handler_.null() ? FastRead::done : FastRead::refused;
      default:
        if (c == '-' || is_digit(c)) return read_number();
        return FastRead::handed_over;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A number, delivered as nlohmann's lexer reads it: it finds the end by reading the character
  // after it (the end of the text, if there is none), and converts the literal with the C
  // library's rules, an integer beyond 64 bits becoming floating point.
  FastRead read_number() {
    const std::size_t start = at_;
    std::size_t i = at_;
    const bool negative = text_[i] == '-';
    if (negative) ++i;
    if (i >= text_.size() || !is_digit(text_[i])) return FastRead::handed_over;
    if (text_[i] == '0') {
      ++i;
    } else {
      while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    bool integer = true;
    if (i < text_.size() && text_[i] == '.') {
      integer = false;
      ++i;
      if (i >= text_.size() || !is_digit(text_[i])) return FastRead::handed_over;
      while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      integer = false;
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i >= text_.size() || !is_digit(text_[i])) return FastRead::handed_over;
      while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + i;
    at_ = i;
    // The character after the number has been read too, or the end of the text met.
    const bool at_end = i == text_.size();
    const std::size_t consumed = at_end ? i : i + 1;
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          event(consumed, at_end);
          return handler_.number_integer(v) ? FastRead::done : FastRead::refused;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          event(consumed, at_end);
          return handler_.number_unsigned(v) ? FastRead::done : FastRead::refused;
        }
      }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    // Overflow is a fault and underflow the C library's to round: both nlohmann's to read.
    if (ec != std::errc{} || end != last || !std::isfinite(v)) return FastRead::handed_over;
    // nlohmann's lexer writes the literal with the locale's decimal point.
    std::string written(first, last);
    if (const char point = decimal_point(); point != '.') {
      for (char& ch : written) {
        if (ch == '.') ch = point;
      }
    }
    event(consumed, at_end);
    return handler_.number_float(v, written) ? FastRead::done : FastRead::refused;
  }

  // A string from its opening quote (at_) to its closing one, unescaped into `out`; false for
  // anything nlohmann's lexer would refuse (or that this reader leaves to it).
  bool read_string(std::string& out) {
    if (checked_) return read_checked_string(out);
    std::size_t i = at_ + 1;
    const std::size_t size = text_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t run = i;  // start of the bytes not yet copied to `out`
    for (;;) {
      while (i < size && plain_bytes[bytes[i]]) ++i;
      if (i >= size) return false;
      const unsigned char b = bytes[i];
      if (b == '"') {
        out.append(text_.data() + run, i - run);
        at_ = i + 1;
        return true;
      }
      if (b == '\\') {
        // Unescaping only shrinks the text: room for the rest of the raw string is room enough,
        // and spares a long reply with many escapes a copy at every doubling.
        if (run == at_ + 1) out.reserve(raw_length(i));
        out.append(text_.data() + run, i - run);
        if (!read_escape(i, out)) return false;
        run = i;
        continue;
      }
      if (b < 0x20) return false;
      const std::size_t length = utf8_length(bytes, i, size);
      if (length == 0) return false;
      i += length;
    }
  }

  // read_string for a text already checked: only the quotes and the backslashes need a look, and
  // every escape is well formed.
  bool read_checked_string(std::string& out) {
    const char* const first = text_.data() + at_ + 1;
    const char* const end = text_.data() + text_.size();
    const char* run = first;  // start of the bytes not yet copied to `out`
    for (;;) {
      const char* const at = lexing::find_quote_or_backslash(run, end);
      if (at == end) return false;
      if (*at == '"') {
        out.append(run, static_cast<std::size_t>(at - run));
        at_ = static_cast<std::size_t>(at + 1 - text_.data());
        return true;
      }
      // As read_string: room for the rest of the raw string, found sixteen bytes at a time.
      if (run == first) out.reserve(checked_raw_length(at));
      out.append(run, static_cast<std::size_t>(at - run));
      std::size_t i = static_cast<std::size_t>(at - text_.data());
      if (!read_escape(i, out)) return false;
      run = text_.data() + i;
    }
  }

  // raw_length for a text already checked, from the backslash at `at`.
  std::size_t checked_raw_length(const char* at) const {
    const char* const end = text_.data() + text_.size();
    while (at != end && *at != '"') {
      at = end - at > 2 ? lexing::find_quote_or_backslash(at + 2, end) : end;
    }
    return static_cast<std::size_t>(at - (text_.data() + at_ + 1));
  }

  // Bytes from the opening quote's successor to the closing quote, seen from `i` inside the string
  // (escapes stepped over, nothing checked); to the end of the text when there is no closing quote.
  std::size_t raw_length(std::size_t i) const {
    const std::size_t size = text_.size();
    while (i < size) {
      if (text_[i] == '\\') {
        i += 2;
      } else if (text_[i] == '"') {
        break;
      } else {
        ++i;
      }
    }
    return std::min(i, size) - (at_ + 1);
  }

  // The escape at `i` (on the backslash), appended to `out`; `i` moves past it.
  bool read_escape(std::size_t& i, std::string& out) {
    const lexing::Escape escape = lexing::read_escape(text_.data() + i, text_.data() + text_.size());
    if (escape.after == nullptr) return false;
    append_utf8(out, escape.code_point);
    i = static_cast<std::size_t>(escape.after - text_.data());
    return true;
  }

  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  static std::size_t npos() { return static_cast<std::size_t>(-1); }

  char decimal_point() {
    if (point_ == 0) {
      const std::lconv* conventions = std::localeconv();
      point_ = (conventions == nullptr || conventions->decimal_point == nullptr) ? '.' : *conventions->decimal_point;
    }
    return point_;
  }

  // Counts the event about to be handed to the handler and sets the progress nlohmann's parser
  // would show at it: `consumed` characters taken, and whether it looked past the last one.
  void event(std::size_t consumed, bool hit_end = false) {
    ++events_;
    progress_.consumed = consumed;
    progress_.hit_end = hit_end;
  }

  std::string_view text_;
  ReadProgress& progress_;
  json::json_sax_t& handler_;
  const bool checked_;
  std::size_t at_ = 0;
  std::size_t events_ = 0;
  char point_ = 0;
};

}  // namespace

FastReadOutcome fast_read(std::string_view text, ReadProgress& progress, nlohmann::json::json_sax_t& handler,
                          bool checked) {
  return FastReader(text, progress, handler, checked).run();
}

}  // namespace brimvale::json_detail
