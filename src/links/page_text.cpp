// Console texts as they cross to the window: each text of a line cut as page_text cuts it, and a chat
// line's record written anew with its texts cut inside it.
#include <string>
#include <vector>

#include "links/links.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::links {

namespace {

bool fits(std::string_view text) { return text.size() <= platform::page_text_bytes; }

// Writes a chat record again as it is read, compact: every string value as page_text gives it,
// member names and every other value as they came. Refuses a record that is not an object and
// stops as soon as what it wrote passes chat_message_max_bytes, so a refused record costs no more
// than the part of it read so far.
class ChatRecordWriter final : public JsonEvents {
 public:
  bool null() override { return value("null"); }
  bool boolean(bool v) override { return value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& written) override {
    // The literal as the server wrote it; the reader spells its decimal point as the C library's
    // locale does, which JSON never does.
    std::string literal = written;
    for (char& c : literal) {
      if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    }
    return value(literal);
  }
  bool string(string_t& v) override {
    if (!begin_value()) return false;
    std::string scratch;
    rcon::append_json_string(out_, platform::page_view(v, scratch));
    return within_bound();
  }
  bool binary(binary_t&) override { return false; }  // JSON text never gives one
  bool start_object(std::size_t) override { return open('{'); }
  bool key(string_t& name) override {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    rcon::append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return within_bound();
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }

  std::string take() { return std::move(out_); }

 private:
  // Places the separator before a value; only an object may be the record itself.
  bool begin_value(bool object = false) {
    if (first_.empty()) return object && out_.empty();
    if (after_key_) {
      after_key_ = false;
    } else {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
    return true;
  }
  bool value(std::string_view text) {
    if (!begin_value()) return false;
    out_ += text;
    return within_bound();
  }
  bool open(char c) {
    if (!begin_value(c == '{')) return false;
    out_ += c;
    first_.push_back(true);
    return within_bound();
  }
  bool close(char c) {
    out_ += c;
    first_.pop_back();
    return within_bound();
  }
  bool within_bound() const { return out_.size() <= chat_message_max_bytes; }

  std::string out_;
  std::vector<bool> first_;  // per open array or object: nothing written in it yet
  bool after_key_ = false;
};

// A long chat record with each of its texts cut inside it, or none when it does not read as an
// object or would weigh more than chat_message_max_bytes so.
std::optional<std::string> page_chat_record(std::string_view record) {
  ChatRecordWriter writer;
  if (!scan_strict_json(record, writer)) return std::nullopt;
  return writer.take();
}

// A copy of `entry` whose texts the window can take, copying no more of a long text than it keeps.
ConsoleEntry page_entry(const ConsoleEntry& entry) {
  ConsoleEntry out{.t = entry.t,
                   .kind = platform::page_optional_text(entry.kind),
                   .text = platform::page_optional_text(entry.text),
                   .by = platform::page_optional_text(entry.by)};
  if (entry.msg) out.msg = page_message(*entry.msg);
  return out;
}

}  // namespace

bool fits_page(const rcon::RconMessage& m) {
  return fits(m.Message) && fits(m.Type) && (!m.Stacktrace || fits(*m.Stacktrace));
}

rcon::RconMessage page_message(const rcon::RconMessage& message) {
  // A record that fits holds no text that does not, so only a long one is read.
  std::optional<std::string> chat;
  if (message.Type == chat_type && !fits(message.Message)) chat = page_chat_record(message.Message);
  rcon::RconMessage out{.Message = chat ? std::move(*chat) : platform::page_text(message.Message),
                        .Identifier = message.Identifier,
                        .Type = platform::page_text(message.Type)};
  if (message.Stacktrace) out.Stacktrace = platform::page_text(*message.Stacktrace);
  return out;
}

std::vector<ConsoleEntry> page_history_snapshot(const Link& link) {
  std::vector<ConsoleEntry> out;
  std::lock_guard lock(link.history_mutex);
  out.reserve(link.history.size());
  for (const auto& entry : link.history) out.push_back(page_entry(entry));
  return out;
}

}  // namespace brimvale::links
