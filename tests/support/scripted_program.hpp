// The shell of the fake-service programs: JSON-line commands on stdin, one JSON line per answer.
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

namespace brimvale::test {

// SIGTERM and SIGINT end the process with exit code 0 from a thread of their own, after what was
// printed is flushed. Call first in main, before any other thread starts (they inherit the mask).
void exit_on_signals();

// Prints "PORT <port>", then answers each stdin line that is not blank with `run` of it as one
// compact JSON line ({"ok":false,"error":...} when the line is not JSON or `run` throws), until
// stdin ends.
void serve_stdin(std::uint16_t port, const std::function<nlohmann::json(const nlohmann::json&)>& run);

}  // namespace brimvale::test
