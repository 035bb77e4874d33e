// Strict JSON reading on nlohmann's SAX interface.
#include "platform/strict_json.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/json_names.hpp"
#include "platform/unicode.hpp"

namespace brimvale {
namespace {

using json = nlohmann::json;

bool refuse_every_duplicate(std::size_t, std::string_view) { return true; }

std::string too_deep_text(std::size_t max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }
std::string too_long_text(std::size_t max_bytes) { return fmt::format("the text is longer than {} bytes", max_bytes); }

using json_detail::CountingIterator;
using json_detail::ReadProgress;

// Builds the value like nlohmann's own DOM parser, but refuses a member name seen twice (where
// the rule says so) and whatever the caller's check refuses, and remembers where. A null rule
// looks for no names given twice: for a text already checked for them.
class StrictBuilder final : public json::json_sax_t {
 public:
  StrictBuilder(const ReadProgress& progress, DuplicateRule refuse_duplicate, const ValueCheck* check,
                std::size_t max_depth)
      : progress_(progress), refuse_duplicate_(refuse_duplicate), check_(check), max_depth_(max_depth) {}

  bool null() override { return put(json(nullptr), false); }
  bool boolean(bool v) override { return put(json(v), false); }
  bool number_integer(number_integer_t v) override { return put(json(v), true); }
  bool number_unsigned(number_unsigned_t v) override {
    // Keep non-negative integers that fit as signed, so callers see one integer kind.
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<number_integer_t>::max())) {
      return put(json(static_cast<number_integer_t>(v)), true);
    }
    return put(json(v), true);
  }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v), true); }
  bool string(string_t& v) override { return put(json(std::move(v)), false); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v)), false); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (refuse_duplicate_ != nullptr && top.value.contains(k) && refuse_duplicate_(stack_.size(), k)) {
      return refuse(fmt::format("duplicate field `{}`", json_detail::fault_excerpt(k)), false);
    }
    top.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error_ = json_detail::parse_error_reason(ex.what(), last_token);
    index_ = position > 0 ? position - 1 : 0;
    return false;
  }

  json take() { return std::move(result_); }
  const std::string& error() const { return error_; }
  std::size_t error_index() const { return index_; }

 private:
  struct Frame {
    json value;
    std::string key;
  };

  JsonPlace place(bool opening) const {
    JsonPlace at;
    at.depth = stack_.size();
    at.opening = opening;
    if (!stack_.empty()) {
      const Frame& top = stack_.back();
      at.in_object = top.value.is_object();
      at.index = top.value.size();
      if (at.in_object) at.key = top.key;
    }
    return at;
  }

  bool checked(const json& v, bool opening, bool number) {
    if (check_ == nullptr || !*check_) return true;
    if (auto refused = (*check_)(place(opening), v)) return refuse(std::move(*refused), number);
    return true;
  }

  bool put(json v, bool number) {
    if (!checked(v, false, number)) return false;
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().value.is_object()) {
      stack_.back().value[stack_.back().key] = std::move(v);
    } else {
      stack_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool open(json empty) {
    if (stack_.size() >= max_depth_) return refuse(too_deep_text(max_depth_), false);
    if (!checked(empty, true, false)) return false;
    stack_.push_back(Frame{std::move(empty), {}});
    return true;
  }
  bool close() {
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done), false);
  }

  bool refuse(std::string message, bool after_number) {
    error_ = std::move(message);
    index_ = progress_.last_index(after_number);
    return false;
  }

  const ReadProgress& progress_;
  DuplicateRule refuse_duplicate_;
  const ValueCheck* check_;
  const std::size_t max_depth_;
  std::vector<Frame> stack_;
  json result_;
  std::string error_;
  std::size_t index_ = 0;
};

// Hands `handler` the events after the first `skip`: nlohmann's parser takes over from the fast
// path by reading the text again from the start, and the handler has seen those already.
class Skipping final : public json::json_sax_t {
 public:
  Skipping(json::json_sax_t& handler, std::size_t skip) : handler_(handler), skip_(skip) {}

  bool null() override { return skipped() || handler_.null(); }
  bool boolean(bool v) override { return skipped() || handler_.boolean(v); }
  bool number_integer(number_integer_t v) override { return skipped() || handler_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return skipped() || handler_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return skipped() || handler_.number_float(v, s); }
  bool string(string_t& v) override { return skipped() || handler_.string(v); }
  bool binary(binary_t& v) override { return skipped() || handler_.binary(v); }
  bool start_object(std::size_t n) override { return skipped() || handler_.start_object(n); }
  bool key(string_t& k) override { return skipped() || handler_.key(k); }
  bool end_object() override { return skipped() || handler_.end_object(); }
  bool start_array(std::size_t n) override { return skipped() || handler_.start_array(n); }
  bool end_array() override { return skipped() || handler_.end_array(); }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    return handler_.parse_error(position, last_token, ex);
  }

 private:
  bool skipped() {
    if (skip_ == 0) return false;
    --skip_;
    return true;
  }

  json::json_sax_t& handler_;
  std::size_t skip_;
};

// nlohmann's parser over `text` from the start, with the first `skip` events kept from `handler`.
bool nlohmann_read(std::string_view text, ReadProgress& progress, json::json_sax_t& handler, std::size_t skip) {
  progress = {};
  Skipping rest(handler, skip);
  return json::sax_parse(CountingIterator(text.data(), &progress), CountingIterator(text.data() + text.size(), nullptr),
                         &rest, json::input_format_t::json, true, false);
}

// How a text is read: by nlohmann's parser alone (what the fast path is held to in tests), by the
// fast path, or by the fast path on a text that has passed a check for its faults.
enum class Reading { nlohmann_only, fast, checked };

Reading reading(bool fast) { return fast ? Reading::fast : Reading::nlohmann_only; }

// Reads `text` with `handler`, which learns through `progress` how far the reading has got; a
// fault is placed where the handler says. The fast path reads well-formed text; whatever it
// leaves, nlohmann's parser reads, so every fault keeps nlohmann's words and place.
template <class Handler>
Result<void> parse_with(std::string_view text, ReadProgress& progress, Handler& handler, Reading how_read) {
  bool ok = false;
  try {
    if (how_read == Reading::nlohmann_only) {
      ok = nlohmann_read(text, progress, handler, 0);
    } else {
      const auto [how, events] = json_detail::fast_read(text, progress, handler, how_read == Reading::checked);
      ok = how == json_detail::FastRead::done ||
           (how == json_detail::FastRead::handed_over && nlohmann_read(text, progress, handler, events));
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (ok) return {};
  auto [line, column] = line_and_column(text, handler.error_index());
  return fail(fmt::format("{} at line {} column {}", handler.error(), line, column));
}

Result<void> scan(std::string_view text, JsonEvents& events, StrictJsonLimits limits, bool fast);

// Reads a document for its faults alone: the syntax, the limits and the member names given twice
// where the rule refuses them, building nothing but the names of the objects still open.
class Validator final : public JsonEvents {
 public:
  explicit Validator(DuplicateRule refuse_duplicate) : refuse_duplicate_(refuse_duplicate) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    names_.open();
    return true;
  }
  bool key(string_t& k) override {
    if (!names_.add(k) && refuse_duplicate_(depth_, k)) {
      refusal_ = fmt::format("duplicate field `{}`", json_detail::fault_excerpt(k));
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    names_.close();
    return true;
  }
  // Arrays hold no names, but an object inside one counts its depth from the outermost value.
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  std::string refusal() const override { return refusal_; }

 private:
  DuplicateRule refuse_duplicate_;
  std::size_t depth_ = 0;
  json_detail::OpenNames names_;
  std::string refusal_;
};

// Texts from this size on are read for their faults before their document is built: a large text
// refused near its end would otherwise cost a document of all that comes before the fault.
constexpr std::size_t validate_first_bytes = 256 * 1024;

// The document of `text`, built as it is read.
Result<nlohmann::json> build(std::string_view text, DuplicateRule refuse_duplicate, const ValueCheck* check,
                             StrictJsonLimits limits, Reading how) {
  ReadProgress progress;
  StrictBuilder builder(progress, refuse_duplicate, check, limits.max_depth);
  auto parsed = parse_with(text, progress, builder, how);
  if (!parsed) return fail(parsed.error());
  return builder.take();
}

Result<nlohmann::json> read(std::string_view text, DuplicateRule refuse_duplicate, const ValueCheck* check,
                            StrictJsonLimits limits, bool fast = true) {
  if (text.size() > limits.max_bytes) return fail(too_long_text(limits.max_bytes));
  // A caller's check may refuse a value before a later syntax fault, so only its absence lets the
  // faults be found first. The quick check vouches for a well-formed text in one pass that builds
  // and hands over nothing; a text it does not vouch for is read for its faults in full, which
  // words and places them as the building would. The building then meets no fault, nor a name
  // given twice that the rule refuses: it looks for neither (a name the rule lets through keeps
  // its last value either way).
  if ((check == nullptr || !*check) && text.size() >= validate_first_bytes) {
    if (!(fast && json_detail::quick_check(text, refuse_duplicate, limits.max_depth))) {
      Validator validator(refuse_duplicate);
      if (auto valid = scan(text, validator, limits, fast); !valid) return fail(valid.error());
    }
    return build(text, nullptr, check, limits, fast ? Reading::checked : Reading::nlohmann_only);
  }
  return build(text, refuse_duplicate, check, limits, reading(fast));
}

// Sits between nlohmann's parser and a JsonEvents reader: counts the nesting, stops at the first
// level beyond the limit, and places every fault.
class Guard final : public json::json_sax_t {
 public:
  Guard(const ReadProgress& progress, JsonEvents& events, std::size_t max_depth)
      : progress_(progress), events_(events), max_depth_(max_depth) {}

  bool null() override { return seen(events_.null(), false); }
  bool boolean(bool v) override { return seen(events_.boolean(v), false); }
  bool number_integer(number_integer_t v) override { return seen(events_.number_integer(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return seen(events_.number_unsigned(v), true); }
  bool number_float(number_float_t v, const string_t& s) override { return seen(events_.number_float(v, s), true); }
  bool string(string_t& v) override { return seen(events_.string(v), false); }
  bool binary(binary_t& v) override { return seen(events_.binary(v), false); }
  bool key(string_t& k) override { return seen(events_.key(k), false); }
  bool start_object(std::size_t n) override { return open() && seen(events_.start_object(n), false); }
  bool end_object() override {
    --depth_;
    return seen(events_.end_object(), false);
  }
  bool start_array(std::size_t n) override { return open() && seen(events_.start_array(n), false); }
  bool end_array() override {
    --depth_;
    return seen(events_.end_array(), false);
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error_ = json_detail::parse_error_reason(ex.what(), last_token);
    index_ = position > 0 ? position - 1 : 0;
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_index() const { return index_; }

 private:
  bool open() {
    if (depth_ < max_depth_) {
      ++depth_;
      return true;
    }
    error_ = too_deep_text(max_depth_);
    index_ = progress_.last_index(false);
    return false;
  }
  bool seen(bool accepted, bool after_number) {
    if (accepted) return true;
    error_ = events_.refusal();
    if (error_.empty()) error_ = "the value is not what was expected";
    index_ = progress_.last_index(after_number);
    return false;
  }

  const ReadProgress& progress_;
  JsonEvents& events_;
  const std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
  std::size_t index_ = 0;
};

Result<void> scan(std::string_view text, JsonEvents& events, StrictJsonLimits limits, bool fast) {
  if (text.size() > limits.max_bytes) return fail(too_long_text(limits.max_bytes));
  ReadProgress progress;
  Guard guard(progress, events, limits.max_depth);
  return parse_with(text, progress, guard, reading(fast));
}

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  return read(text, refuse_every_duplicate, nullptr, {});
}

Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate) {
  return read(text, refuse_duplicate, nullptr, {});
}

Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         StrictJsonLimits limits) {
  return read(text, refuse_duplicate, nullptr, limits);
}

Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         const ValueCheck& check, StrictJsonLimits limits) {
  return read(text, refuse_duplicate, &check, limits);
}

Result<void> scan_strict_json(std::string_view text, JsonEvents& events, StrictJsonLimits limits) {
  return scan(text, events, limits, true);
}

namespace json_detail {

Result<nlohmann::json> build_strict_json(std::string_view text, DuplicateRule refuse_duplicate,
                                         StrictJsonLimits limits) {
  if (text.size() > limits.max_bytes) return fail(too_long_text(limits.max_bytes));
  return build(text, refuse_duplicate, nullptr, limits, Reading::fast);
}

Result<nlohmann::json> reference_parse(std::string_view text, DuplicateRule refuse_duplicate, const ValueCheck* check,
                                       StrictJsonLimits limits) {
  return read(text, refuse_duplicate, check, limits, false);
}

Result<void> reference_scan(std::string_view text, JsonEvents& events, StrictJsonLimits limits) {
  return scan(text, events, limits, false);
}

std::string fault_excerpt(std::string_view text) {
  constexpr std::size_t code_points = 40;
  // Four bytes per code point: reached only by ill-formed text, whose stray continuation bytes
  // count as no code point.
  constexpr std::size_t bytes = 4 * code_points;
  std::string out = platform::cut_code_points(text, code_points);
  if (out.size() > bytes) out.resize(bytes);
  if (out.size() < text.size()) out += "…";
  return out;
}

std::string parse_error_reason(const char* what, std::string_view token) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>"; a number out of
  // range says "[json.exception.out_of_range.406] number overflow parsing '1e999'".
  std::string_view text(what);
  if (auto pos = text.find(": "); pos != std::string_view::npos) {
    text.remove_prefix(pos + 2);
  } else if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  std::string reason(text);
  // The reason quotes the token ("last read: '...'", "parsing '...'"), which holds everything read
  // since the token began: a whole string value, or a number of any length.
  const std::string excerpt = fault_excerpt(token);
  if (excerpt.size() < token.size()) {
    const std::string quoted = fmt::format("'{}'", token);
    if (auto at = reason.find(quoted); at != std::string::npos) {
      reason.replace(at, quoted.size(), fmt::format("'{}'", excerpt));
    }
  }
  return reason;
}

}  // namespace json_detail

namespace {

// Marks a binary value as JSON text already written ("JS").
constexpr std::uint64_t raw_json_subtype = 0x4a53;

}  // namespace

std::string write_json(const nlohmann::json& value) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json raw_json(std::vector<std::uint8_t> text) {
  return nlohmann::json::binary(std::move(text), raw_json_subtype);
}

bool is_raw_json(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == raw_json_subtype;
}

nlohmann::json raw_json_value(const nlohmann::json& value) {
  if (!is_raw_json(value)) return value;
  const auto& bytes = value.get_binary();
  auto parsed = parse_strict_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return parsed ? std::move(*parsed) : json();
}

std::string_view trim_reply(std::string_view reply, std::string& storage) {
  // Every white space character outside ASCII is several bytes that all lie above 0x7F.
  const auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && !(b >= 0x09 && b <= 0x0D);
  };
  if (!reply.empty() && plain(reply.front()) && plain(reply.back())) return reply;
  storage = platform::trim_unicode(reply);
  return storage;
}

void JsonTextWriter::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  comma_ = false;
}

void JsonTextWriter::string(std::string_view text) {
  separate();
  comma_ = true;
  if (!platform::is_valid_utf8(text)) {
    // The document writer's own replacement of bad bytes, exactly as write_json gives it.
    append(json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': append("\\\""); break;
      case '\\': append("\\\\"); break;
      case '\b': append("\\b"); break;
      case '\f': append("\\f"); break;
      case '\n': append("\\n"); break;
      case '\r': append("\\r"); break;
      case '\t': append("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        append(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  append(text.substr(plain));
  out_.push_back('"');
}

void JsonTextWriter::integer(std::int64_t value) {
  separate();
  comma_ = true;
  append(fmt::format_int(value).str());
}

void JsonTextWriter::number(double value) {
  separate();
  comma_ = true;
  // The document writer's shortest form ("1.0", "1e+20"); null when not finite.
  append(json(value).dump());
}

void JsonTextWriter::number_text(std::string_view literal) {
  separate();
  comma_ = true;
  append(literal);
}

void JsonTextWriter::null() {
  separate();
  comma_ = true;
  append("null");
}

void JsonTextWriter::boolean(bool value) {
  separate();
  comma_ = true;
  append(value ? "true" : "false");
}

std::vector<std::uint8_t> JsonTextWriter::take() {
  comma_ = false;
  return std::exchange(out_, {});
}

bool PrunedBuilder::wanted() const {
  if (skipped_ > 0) return false;
  if (stack_.empty()) return true;
  const Frame& top = stack_.back();
  const bool in_object = top.value.is_object();
  return keep_(stack_.size(), in_object, in_object ? std::string_view(top.key) : std::string_view(), top.index);
}

void PrunedBuilder::put(json value) {
  if (stack_.empty()) {
    result_ = std::move(value);
    done_ = true;
    return;
  }
  Frame& top = stack_.back();
  if (top.value.is_object()) {
    top.value[top.key] = std::move(value);
  } else {
    top.value.push_back(std::move(value));
    ++top.index;
  }
}

bool PrunedBuilder::number_unsigned(number_unsigned_t v) {
  // Signed whenever the value fits, as the strict reader keeps integers.
  if (v <= static_cast<number_unsigned_t>(std::numeric_limits<number_integer_t>::max())) {
    return scalar(json(static_cast<number_integer_t>(v)));
  }
  return scalar(json(v));
}

bool PrunedBuilder::string(string_t& v) {
  if (skipped_ > 0 || !wanted()) return scalar(json());  // counted, not copied
  return scalar(json(std::move(v)));
}

bool PrunedBuilder::scalar(json value) {
  if (skipped_ > 0) return true;
  if (wanted()) {
    put(std::move(value));
  } else if (!stack_.back().value.is_object()) {
    ++stack_.back().index;
  }
  return true;
}

bool PrunedBuilder::start(bool object) {
  if (skipped_ > 0 || !wanted()) {
    ++skipped_;
    return true;
  }
  stack_.push_back(Frame{object ? json::object() : json::array(), {}, 0});
  return true;
}

bool PrunedBuilder::key(string_t& name) {
  if (skipped_ == 0) stack_.back().key = std::move(name);
  return true;
}

bool PrunedBuilder::end() {
  if (skipped_ > 0) {
    if (--skipped_ == 0 && !stack_.back().value.is_object()) ++stack_.back().index;
    return true;
  }
  json done = std::move(stack_.back().value);
  stack_.pop_back();
  put(std::move(done));
  return true;
}

json PrunedBuilder::take() {
  done_ = false;
  return std::exchange(result_, json());
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t position) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < position && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace brimvale
