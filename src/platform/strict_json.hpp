// Strict JSON reading: one value, no duplicate member names, bounded nesting, errors with line and column.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <cstdint>

#include "base/result.hpp"

namespace brimvale {

// Deepest nesting of arrays and objects accepted in any JSON from outside: the outermost array
// or object is level 1. Deeper documents are refused as soon as the reader gets there, so nothing
// that reads, copies or writes an accepted value recurses further than this.
inline constexpr std::size_t json_depth_limit = 256;
// Longest JSON text accepted by default: the largest message a WebSocket connection takes.
inline constexpr std::size_t json_size_limit = 64 * 1024 * 1024;

struct StrictJsonLimits {
  std::size_t max_depth = json_depth_limit;
  std::size_t max_bytes = json_size_limit;
};

// Reads `text` as exactly one JSON value followed only by white space. A member name given twice
// in one object is refused. Numbers keep the kind of their literal: "1" is an integer (signed,
// or unsigned above the signed range), "1.0" and "1e2" are floating point.
// A text longer than the size limit or nested deeper than the depth limit (StrictJsonLimits) is
// refused ("nested deeper than 256 levels at line L column C"); reading stops at the first fault,
// so a refused text never costs more than its prefix.
// On failure the sentence names what went wrong and where ("... at line L column C").
Result<nlohmann::json> parse_strict_json(std::string_view text);

// Decides whether a member name seen twice in one object is refused: `depth` is 1 for the
// members of the outermost object. A duplicate that is not refused keeps its last value.
using DuplicateRule = bool (*)(std::size_t depth, std::string_view name);

// As above, with duplicates refused only where `refuse_duplicate` says so.
Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate);
// As above, within `limits`.
Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         StrictJsonLimits limits);

// Where a value sits while the text is read, for a ValueCheck.
struct JsonPlace {
  std::size_t depth = 0;   // 0: the outermost value; 1: its members or elements; and so on
  bool in_object = false;  // a member (named by `key`) rather than an array element
  std::string_view key;    // the member's name; empty for an element
  std::size_t index = 0;   // the element's position in its array; for members, how many came before
  bool opening = false;    // an array or object just opened (the value is still empty)
};

// Looks at each value as it is read: an array or object once when it opens (empty) and again
// when it is complete, every other value once. A text returned refuses the whole input at that
// point, like a syntax error: "{text} at line L column C".
using ValueCheck = std::function<std::optional<std::string>(const JsonPlace& place, const nlohmann::json& value)>;

// As above, with every value shown to `check` first, so a typed reader can refuse a reply at the
// place of its first fault.
Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         const ValueCheck& check, StrictJsonLimits limits = {});

// A reader that takes what it needs from a document as it is read, building nothing else (a
// WebRcon message, for instance). Any event may return false to refuse the document; reading
// stops there, and refusal() gives the reason. Duplicate member names are the reader's business.
class JsonEvents : public nlohmann::json::json_sax_t {
 public:
  // Why the reader refused the document ("invalid type: ..."); empty gives a generic sentence.
  virtual std::string refusal() const { return {}; }
  // nlohmann's own syntax errors; scan_strict_json words them itself.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final { return false; }
};

// Reads `text` as parse_strict_json does (one value, the same syntax rules, limits and texts) and
// hands every piece to `events` in text order. Starts of arrays and objects beyond the depth limit
// never reach `events`. The failure sentence: a syntax or limit fault, or the reader's refusal(),
// followed by " at line L column C".
Result<void> scan_strict_json(std::string_view text, JsonEvents& events, StrictJsonLimits limits = {});

// Compact JSON text of `value`. Text that is not valid UTF-8 is written with U+FFFD in place of the
// bad bytes instead of failing, so no command or event fails on what a server sent. A value made by
// raw_json gives its text unchanged.
std::string write_json(const nlohmann::json& value);

// Writes compact JSON text straight from records, as write_json would write the same value built
// as a document (members must be given in ascending byte order of their keys, as a document keeps
// them): strings with write_json's escapes and its U+FFFD for bad UTF-8, numbers in its notation.
// Builds no document, so an answer of many megabytes costs its text and nothing more.
class JsonTextWriter {
 public:
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  // A non-finite value is written as null, as write_json writes it.
  void number(double value);
  void null();
  void boolean(bool value);
  // A number already written as JSON text (a reader's literal, kept digit for digit).
  void number_text(std::string_view literal);

  // How many bytes have been written so far.
  std::size_t size() const { return out_.size(); }
  // Room for `bytes` of text, so a long answer is not copied at every doubling.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The text written so far; the writer is empty afterwards.
  std::vector<std::uint8_t> take();

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }
  void open(char c) {
    separate();
    out_.push_back(static_cast<std::uint8_t>(c));
    comma_ = false;
  }
  void close(char c) {
    out_.push_back(static_cast<std::uint8_t>(c));
    comma_ = true;
  }
  void append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

  std::vector<std::uint8_t> out_;
  bool comma_ = false;
};

// A value carrying JSON text already written (JsonTextWriter::take): write_json gives that text
// unchanged, so a command can answer a large list without building it as a document first.
nlohmann::json raw_json(std::vector<std::uint8_t> text);
// Whether `value` was made by raw_json.
bool is_raw_json(const nlohmann::json& value);
// The document of a raw_json value's text (a copy of any other value): for readers inside the
// program, such as tests, that look at an answer as a value.
nlohmann::json raw_json_value(const nlohmann::json& value);

// `reply` without Unicode white space at either end: the reply itself when it begins and ends
// with other ASCII characters (a JSON reply always does), else a trimmed copy kept in `storage`.
std::string_view trim_reply(std::string_view reply, std::string& storage);

// Builds one value from the events of a larger document, keeping only what `keep` lets in: a
// member or element it refuses is read for well-formedness but not built, and left out. A member
// given twice keeps its last value; integers are kept as the strict reader keeps them. `keep` is
// asked with the depth inside the value (1 for its own members or elements), whether the place is
// an object member, the member's name and the element's position in its array. Hand it the events
// from the value's start on (every event returns true); done() tells when the value is complete.
class PrunedBuilder final : public nlohmann::json::json_sax_t {
 public:
  using Keep = bool (*)(std::size_t depth, bool in_object, std::string_view key, std::size_t index);

  explicit PrunedBuilder(Keep keep) : keep_(keep) {}

  bool null() override { return scalar(nlohmann::json(nullptr)); }
  bool boolean(bool v) override { return scalar(nlohmann::json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(nlohmann::json(v)); }
  bool number_unsigned(number_unsigned_t v) override;
  bool number_float(number_float_t v, const string_t&) override { return scalar(nlohmann::json(v)); }
  bool string(string_t& v) override;
  bool binary(binary_t&) override { return scalar(nlohmann::json()); }
  bool start_object(std::size_t) override { return start(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool key(string_t& name) override;
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool done() const { return done_; }
  // The value read; the builder is ready for the next one.
  nlohmann::json take();

 private:
  struct Frame {
    nlohmann::json value;
    std::string key;
    std::size_t index = 0;
  };
  // Whether the value starting now is built.
  bool wanted() const;
  void put(nlohmann::json value);
  bool scalar(nlohmann::json value);
  bool start(bool object);
  bool end();

  Keep keep_;
  std::vector<Frame> stack_;
  std::size_t skipped_ = 0;  // depth inside a value that is not built
  nlohmann::json result_;
  bool done_ = false;
};

namespace json_detail {

// How far nlohmann's parser has read: characters taken, and whether it looked past the last one.
struct ReadProgress {
  std::size_t consumed = 0;
  bool hit_end = false;

  // Index of the last character of what was just read; `after_number` when that was a number,
  // whose end the parser finds by reading the character after it.
  std::size_t last_index(bool after_number) const {
    const std::size_t end = (after_number && !hit_end && consumed > 0) ? consumed - 1 : consumed;
    return end > 0 ? end - 1 : 0;
  }
};

// Feeds characters to nlohmann's parser and counts them, so that faults found in SAX callbacks
// (which learn no position) can be placed.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, ReadProgress* progress) : at_(at), progress_(progress) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (progress_) ++progress_->consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // The parser asks "current != end" before each character; a "no" means it met the end.
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) {
    const bool more = a.at_ != b.at_;
    if (!more) {
      if (a.progress_) a.progress_->hit_end = true;
      if (b.progress_) b.progress_->hit_end = true;
    }
    return more;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return !(a != b); }

 private:
  const char* at_ = nullptr;
  ReadProgress* progress_ = nullptr;
};

// How the fast path of the readers ended: the text read whole, the handler refused an event, or
// the rest handed to nlohmann's parser (a syntax fault, or something the fast path leaves to it).
enum class FastRead { done, refused, handed_over };
struct FastReadOutcome {
  FastRead how = FastRead::handed_over;
  std::size_t events = 0;  // events handed to the handler, the refused one included
};

// Reads `text` a token at a time, handing `handler` the events nlohmann's parser would hand it, in
// the same order, with `progress` as nlohmann's reading would leave it at each one; stops at the
// first thing it does not read itself. `checked`: the text has passed a check for its faults
// (quick_check, or a full reading), so its strings are copied without a second look at their
// characters. Used by the readers above.
FastReadOutcome fast_read(std::string_view text, ReadProgress& progress, nlohmann::json::json_sax_t& handler,
                          bool checked = false);

// Whether `text` is, for certain, one well-formed JSON value nested no deeper than `max_depth`
// levels, without a member name given twice where `refuse_duplicate` refuses it: a text the
// readers above accept, and the fast path reads whole. Reads the text once and builds nothing;
// holds only the names of the objects still open. False is "not vouched for": a fault, or a form
// it leaves to the full reading (a byte-order mark, a number beyond or below the range of a double).
bool quick_check(std::string_view text, DuplicateRule refuse_duplicate, std::size_t max_depth);

// parse_strict_json without the check a large text passes first: the document is built as the
// text is read, so a text refused near its end costs the document of all before the fault. What
// the check is measured against.
Result<nlohmann::json> build_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         StrictJsonLimits limits = {});

// parse_strict_json and scan_strict_json with nlohmann's parser alone, character by character:
// what the fast path is held to in tests.
Result<nlohmann::json> reference_parse(std::string_view text, DuplicateRule refuse_duplicate, const ValueCheck* check,
                                       StrictJsonLimits limits);
Result<void> reference_scan(std::string_view text, JsonEvents& events, StrictJsonLimits limits);

// What a fault text quotes of a reply: the first 40 code points of `text` followed by "…" when
// there is more (for ill-formed UTF-8, also at most 160 bytes), so a reply of many megabytes never
// becomes a message of many megabytes. Pure.
std::string fault_excerpt(std::string_view text);

// The reason in a fault text of nlohmann's parser, without its "[json.exception...] parse error at
// line L, column C: " lead-in (readers add the place in their own words). `token` is the text the
// parser was reading when it stopped (the SAX parse_error's last_token), which the reason quotes
// in full: it is cut to its fault_excerpt there.
std::string parse_error_reason(const char* what, std::string_view token = {});

}  // namespace json_detail

// Line and column, both from 1, of the byte at `index` in `text`, for error messages.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t index);

}  // namespace brimvale
