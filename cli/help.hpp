// Help that teaches: the shared vocabulary under every command's help, examples, `kestrine
// help COMMAND`, suggestions for mistyped commands, and the man page and bash completion
// generated from the same descriptions.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kestrine_cli {

// Sets the footers of the command and of every subcommand.
void apply_help(CLI::App& app);
// `kestrine help [COMMAND]`, `kestrine help --man`, `kestrine help --bash-completion`.
int run_help(CLI::App& app, const std::vector<std::string>& args);
// The command name nearest to a mistyped one, when one is near enough.
std::optional<std::string> nearest_command(const CLI::App& app, const std::string& word);
// Every subcommand name, in help order.
std::vector<std::string> command_names(const CLI::App& app);

}  // namespace kestrine_cli
