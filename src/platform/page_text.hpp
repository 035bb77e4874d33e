// Texts from outside the program as they cross to the window: cut to page_text_bytes, saying how
// much was left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

// The window takes texts from outside the program (game servers, plugin sites, Steam, the update
// feed) of at most this many bytes of UTF-8: one text of many megabytes would stall the page for
// seconds at every poll that brings it, and no one reads that far into a name or a line.
inline constexpr std::size_t page_text_bytes = std::size_t{64} << 10;

// The most a cut text can weigh: the kept start and the words that say how much is left out.
inline constexpr std::size_t page_text_max_bytes = page_text_bytes + 64;

// The most page_text gives for a text of `size` bytes: room to reserve for it.
constexpr std::size_t page_text_bound(std::size_t size) noexcept {
  return size <= page_text_bytes ? size : page_text_max_bytes;
}

// `text` as the window gets it: whole when it holds at most page_text_bytes bytes; otherwise its
// longest start of whole characters within page_text_bytes (never a part of a UTF-8 sequence),
// then " … ({n} more characters not shown)", n being the Unicode code points left out. Only the
// size decides: words at the end that look like an earlier cut are text like any other, so the
// result never weighs more than page_text_max_bytes whatever the text says of itself. A text is
// therefore cut once, where it leaves for the window: a sentence that carries an outside text takes
// it whole and is cut as a whole. Copies no more of a long text than it keeps. Pure; any thread.
std::string page_text(std::string_view text);

// The start that page_text kept of a longer text, when `text` is such a cut (a start of
// page_text_bytes - 3 to page_text_bytes bytes and the words after it); none for any other text,
// a short one that happens to end with the same words included. A view into `text`. Pure; any
// thread.
std::optional<std::string_view> page_text_kept(std::string_view text);

// page_text of the text, none staying none. Pure; any thread.
std::optional<std::string> page_optional_text(const std::optional<std::string>& text);

// `text` itself when it fits, else page_text(text) held in `scratch`: what a writer that copies
// the text anyway passes on, with no copy of its own for a text that fits. The view lives as long
// as `text` and `scratch`. Pure; any thread.
std::string_view page_view(std::string_view text, std::string& scratch);

}  // namespace brimvale::platform
