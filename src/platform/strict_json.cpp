// Strict JSON reading on nlohmann's SAX interface.
#include "platform/strict_json.hpp"

#include <fmt/format.h>

#include <vector>

namespace brimvale {
namespace {

using json = nlohmann::json;

bool refuse_every_duplicate(std::size_t, std::string_view) { return true; }

// Builds the value like nlohmann's own DOM parser, but refuses a member name seen twice (where
// the rule says so).
class StrictBuilder final : public json::json_sax_t {
 public:
  StrictBuilder(std::string_view text, DuplicateRule refuse_duplicate)
      : text_(text), refuse_duplicate_(refuse_duplicate) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    // Keep non-negative integers that fit as signed, so callers see one integer kind.
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<number_integer_t>::max())) {
      return put(json(static_cast<number_integer_t>(v)));
    }
    return put(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    stack_.push_back(Frame{json::object(), {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (top.value.contains(k) && refuse_duplicate_(stack_.size(), k)) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    top.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Frame{json::array(), {}});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = describe(ex.what());
    position_ = position;
    return false;
  }

  json take() { return std::move(result_); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return position_; }

 private:
  struct Frame {
    json value;
    std::string key;
  };

  bool put(json v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().value.is_object()) {
      stack_.back().value[stack_.back().key] = std::move(v);
    } else {
      stack_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  // nlohmann's texts start with "[json.exception.parse_error.101] parse error at line 1, column 2: ";
  // keep only the reason after the last ": ".
  static std::string describe(const char* what) {
    std::string_view text(what);
    if (auto pos = text.find(": "); pos != std::string_view::npos) text.remove_prefix(pos + 2);
    return std::string(text);
  }

  std::string_view text_;
  DuplicateRule refuse_duplicate_;
  std::vector<Frame> stack_;
  json result_;
  std::string error_;
  std::size_t position_ = std::string::npos;
};

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  return parse_strict_json(text, refuse_every_duplicate);
}

Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate) {
  StrictBuilder builder(text, refuse_duplicate);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (ok) return builder.take();
  if (builder.position() == std::string::npos) {
    // Refused by the builder (a duplicate): nlohmann does not say where, so point at the name.
    return fail(builder.error());
  }
  auto [line, column] = line_and_column(text, builder.position() > 0 ? builder.position() - 1 : 0);
  return fail(fmt::format("{} at line {} column {}", builder.error(), line, column));
}

std::string write_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
