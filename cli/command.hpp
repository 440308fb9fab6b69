// The command's subcommands register themselves here, one file each under commands/.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "progress.hpp"
#include "registry.hpp"

namespace kestrine_cli {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Command {
  std::string name;
  std::string help;
  int order = 0;  // position in --help
  // Declares the subcommand's options on `sub` and returns what runs it.
  std::function<std::function<int()>(CLI::App& sub)> setup;
};
bool register_command(Command c);
std::vector<const Command*> commands();
// Accepts the names of content types (DatFileType variants) and record kinds, in any case.
CLI::Validator type_validator();
// Accepts record kinds, in any case, and the content types one kind parses.
CLI::Validator kind_validator();

// Prints "error: <text>" (line breaks as " | ") on standard error and returns EXIT_FAILED.
int fail(const kestrine_dat::DatError& e);
// The error's display text on one line (line breaks as " | "), without the source locations of
// its field contexts ("(at FILE:LINE)") unless --debug was given.
std::string error_text(const kestrine_dat::DatError& e);
// --debug: error lines keep the source locations of field contexts.
void set_debug_output(bool on);
// The text with its line breaks turned into " | ".
std::string one_line(const std::string& text);
// Text from a file (a namespace label, say) as it can be shown on a terminal: control
// characters as \xNN and a backslash as \\, so that two different labels never print alike.
std::string printable(std::string_view text);
// Prints "error: <text>" as it is and returns EXIT_FAILED.
int fail_text(const std::string& text);
// Prints "error: <text>" and returns EXIT_USAGE.
int usage(const std::string& message);
// Writes bytes to standard output; false when it could not.
bool write_stdout(std::span<const std::uint8_t> bytes);
// Prints one JSON value on standard output.
void print_json(const Json& j);
// Reads FILE, or standard input for "-".
kestrine_dat::Result<kestrine_dat::Bytes> read_input(const std::string& path);


}  // namespace kestrine_cli
