/*
 * Holds what the subcommands share: the list of commands, error lines with their exit statuses,
 * raw and JSON output, and reading an input. An error passes from fail through error_text, which
 * drops source locations unless debug output is on and then joins the lines into one. That debug
 * setting is the state kept here, so it has to be set before the first error is printed. Results
 * go straight to the output descriptor through write_stdout, and read_input picks a way of reading
 * by the kind of path.
 */
#include "command.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "kestrine_dat/utils.hpp"
#include "output.hpp"

namespace kestrine_cli {

bool register_command(Command c) { return register_value(std::move(c)); }

// Commands with equal order keep the sequence in which the registry lists them, because the sort
// is stable.
std::vector<const Command*> commands() {
  std::vector<const Command*> out;
  for (const auto& c : registered<Command>()) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->order < b->order; });
  return out;
}

// Standard output is flushed first, so that when both streams reach one terminal the error comes
// after the results printed before it.
int fail(const kestrine_dat::DatError& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", error_text(e).c_str());
  return EXIT_FAILED;
}

namespace {
bool debug_output = false;  // the command's own setting, made once by main

// Each "While parsing field ..." line without its " (at FILE:LINE)".
std::string without_locations(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  // The bound includes text.size(), so empty text and text ending in a line break still get their
  // last, empty line; the check after appending ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.starts_with("While parsing field ") && line.ends_with(")")) {
      // The last " (at " is cut, so one inside the field's own text survives: "While parsing field
      // a (at x.cpp:12)" becomes "While parsing field a".
      if (const auto at = line.rfind(" (at "); at != std::string_view::npos) line = line.substr(0, at);
    }
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}
}  // namespace

void set_debug_output(bool on) { debug_output = on; }

std::string error_text(const kestrine_dat::DatError& e) {
  // A failure the library words itself stands as it is, not wrapped in "Other error: ".
  const auto* other = e.get<kestrine_dat::DatError::Other>();
  std::string text = other != nullptr ? other->message : e.to_string();
  if (const auto* d = e.get<kestrine_dat::DatError::DecompressionFailed>(); d != nullptr && !d->cause.empty()) {
    text += ": " + d->cause;
  }
  // Locations have to go before the lines are joined, since without_locations recognises them by
  // line.
  return one_line(debug_output ? text : without_locations(text));
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and a byte from 0x80 up would then compare below 0x20. As unsigned
    // it passes through unchanged, which keeps UTF-8 text readable, while a tab becomes \x09.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string one_line(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dropping the carriage return makes "a\r\nb" come out as "a | b".
    if (text[i] == '\r') continue;
    if (text[i] == '\n') {
      line += " | ";
    } else {
      line += text[i];
    }
  }
  return line;
}

int fail_text(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return EXIT_FAILED;
}

int usage(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return EXIT_USAGE;
}

// A write may take fewer bytes than asked, so it repeats from where the last one stopped, and it
// starts over when a signal interrupts it. Another error is noted before returning false, so
// callers such as print_json may ignore the result.
bool write_stdout(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      note_stdout_failure(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void print_json(const Json& j) {
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // would throw.
  auto text = j.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// Everything a descriptor gives until its end, for inputs that cannot be sized or read at an
// offset (standard input, pipes such as a shell's <(...)).
kestrine_dat::Result<kestrine_dat::Bytes> read_stream(int fd) {
  kestrine_dat::Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kestrine_dat::DatError(kestrine_dat::IoError::from_errno(errno)));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

kestrine_dat::Result<kestrine_dat::Bytes> read_input(const std::string& path) {
  if (path == "-") return read_stream(STDIN_FILENO);
  auto path_error = [&](int err) {
    return std::unexpected(kestrine_dat::DatError(
        kestrine_dat::DatError::PathError{path, kestrine_dat::IoError::from_errno(err)}));
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Opening a directory for reading succeeds and only the read fails, so it is refused up front
  // with the path in the error.
  if (std::filesystem::is_directory(status)) return path_error(EISDIR);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path_error(errno);
    auto bytes = read_stream(fd);
    ::close(fd);
    // read_stream fails with an Io error and no other kind, so the pointer is not null here. A new
    // kind of error there needs a check here.
    if (!bytes) return path_error(bytes.error().get<kestrine_dat::DatError::Io>()->error.os_code);
    return bytes;
  }
  // A path that does not exist also arrives here, so that the read itself reports why it failed.
  // Only Io errors are given the path; others pass through unchanged.
  auto bytes = kestrine_dat::read_whole_file(path);
  if (!bytes && bytes.error().get<kestrine_dat::DatError::Io>()) {
    return std::unexpected(kestrine_dat::DatError(
        kestrine_dat::DatError::PathError{path, bytes.error().get<kestrine_dat::DatError::Io>()->error}));
  }
  return bytes;
}

}  // namespace kestrine_cli
