// Console texts as they cross to the window: each text of a line cut as page_text cuts it, and a chat
// line's record written anew with its texts cut inside it.
#include <string>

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
  bool null() override { return top_ok() && (out_.null(), within_bound()); }
  bool boolean(bool v) override { return top_ok() && (out_.boolean(v), within_bound()); }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& written) override {
    // The literal as the server wrote it; the reader spells its decimal point as the C library's
    // locale does, which JSON never does.
    std::string literal = written;
    for (char& c : literal) {
      if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    }
    return number(literal);
  }
  bool string(string_t& v) override {
    if (!top_ok()) return false;
    std::string scratch;
    out_.string(platform::page_view(v, scratch));
    return within_bound();
  }
  bool binary(binary_t&) override { return false; }  // JSON text never gives one
  bool start_object(std::size_t) override {
    if (!top_ok(true)) return false;
    ++depth_;
    out_.begin_object();
    return within_bound();
  }
  bool key(string_t& name) override {
    out_.key(name);
    return within_bound();
  }
  bool end_object() override {
    --depth_;
    out_.end_object();
    return within_bound();
  }
  bool start_array(std::size_t) override {
    if (!top_ok()) return false;
    ++depth_;
    out_.begin_array();
    return within_bound();
  }
  bool end_array() override {
    --depth_;
    out_.end_array();
    return within_bound();
  }

  std::string take() {
    const auto bytes = out_.take();
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  // Only an object may be the record itself, and nothing may follow it.
  bool top_ok(bool object = false) const { return depth_ > 0 || (object && out_.size() == 0); }
  bool number(std::string_view literal) {
    if (!top_ok()) return false;
    out_.number_text(literal);
    return within_bound();
  }
  bool within_bound() const { return out_.size() <= chat_message_max_bytes; }

  JsonTextWriter out_;
  int depth_ = 0;  // open arrays and objects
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
