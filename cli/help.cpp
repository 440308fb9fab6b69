/*
 * Produces the help texts, the man page and the bash completion script, and answers the help
 * command. Commands and options are read from the CLI::App, so a newly registered command shows up
 * in all of them; only the examples are kept in a table here. apply_help has to run once, after
 * the commands are registered and before run_help: it saves each command's own footer in notes()
 * and then replaces it with a longer one that includes the shared text. The man page reads the
 * saved footers, so it can print the shared text a single time.
 */
#include "help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "command.hpp"
#include "output.hpp"
#include "selection.hpp"

#ifndef KESTRINE_VERSION
// Stands in when the build defines no version; the man page's heading shows it.
#define KESTRINE_VERSION "0.0.0"
#endif

namespace kestrine_cli {

namespace {

// Fills lines greedily with words split at spaces, so runs of spaces collapse to one. The indent
// is not counted in the width: 90 with a nine-space indent reaches column 99. A word longer than
// the width is left whole on its own line.
std::string wrap(const std::string& text, std::size_t width, const std::string& indent) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find_first_of(" ", start);
    if (end == std::string::npos) end = text.size();
    const auto word = text.substr(start, end - start);
    // The 1 is the space before the word. At width 10, "one two" plus "three" would need 7 + 1 + 5
    // = 13, so "three" starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    if (!word.empty()) line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

// The layout is also input for roff_tagged: a tag in the first column ended by two spaces or a
// colon, then continuation lines that begin with spaces. Since the text is a format string, a
// literal brace added to it must be doubled.
std::string common_help() {
  return fmt::format(
      "SOURCE   a DAT database, a KSA archive (a file beginning with KSA\\0), or a directory in the layout\n"
      "         extract writes (DIR/NAMESPACE/XXXXXXXX.bin). NAMESPACE=PATH serves a DAT database under\n"
      "         that namespace (eor/cell=cell.dat). Several SOURCEs are layered: the first source that\n"
      "         holds an entry complete answers; a pruned copy is used only when none does.\n"
      "ID       {}.\n"
      "         Ranges A-B and comma lists select several where a command takes them.\n"
      "NAMESPACE  eor/portal (the portal database: models, textures, sounds, tables) and eor/cell (the\n"
      "         cell database: landblocks and interior cells); archives may hold others. Without\n"
      "         --namespace an id is looked up in the one namespace that holds it; when several do,\n"
      "         in the first DAT source's (else eor/portal), and a note names the others.\n"
      "Exit status: 0 success; 1 the operation failed (the last line on standard error is\n"
      "         'error: ' and the reason); 2 the command line is wrong.\n",
      ID_FORMS);
}

std::string vocabulary_help(bool types, bool kinds) {
  std::string out;
  if (types) {
    out += "TYPE     a content type or a record KIND, in any case (Texture, texture, gfx_obj, Model):\n";
    out += wrap(fmt::format("{}", fmt::join(type_names(), " ")), 90, "         ");
  }
  // The TYPE text refers to record kinds, so a command that takes only --type gets the KIND list
  // as well.
  if (types || kinds) {
    out += "KIND     a record kind, in any case, or a content type one kind parses (gfx_obj, Model):\n";
    out += wrap(fmt::format("{}", fmt::join(kind_names(), " ")), 90, "         ");
  }
  return out;
}

// Examples by command; commands not listed show the shared text only.
const std::map<std::string, std::vector<std::string>>& examples() {
  // Keys must equal the subcommand names; a command whose name is not found simply shows no
  // examples. Inside an example "; " separates chained commands, which the man page puts on lines
  // of their own while the footer prints the string as it is.
  static const std::map<std::string, std::vector<std::string>> table{
      {"info", {"kestrine info portal.dat", "kestrine info world.ksa --json"}},
      {"ls",
       {"kestrine ls portal.dat cell.dat --type texture", "kestrine ls world.ksa --long",
        "kestrine ls patch.ksa portal.dat --namespace eor/portal --json"}},
      {"cat", {"kestrine cat portal.dat 0x06000001 > texture.bin", "kestrine cat cell.dat 0xA9B4FFFF | xxd | head"}},
      {"extract",
       {"kestrine extract portal.dat cell.dat -o extracted", "kestrine extract portal.dat -o textures --type Texture",
        "kestrine extract portal.dat -o some 0x06000000-0x0600FFFF 0x01000001"}},
      {"parse", {"kestrine parse --as setup_model extracted/eor/portal/02000001.bin", "kestrine cat portal.dat 0x01000001 | kestrine parse --as Model -"}},
      {"repack", {"kestrine repack --as gfx_obj --prune model.bin > pruned.bin"}},
      {"dump", {"kestrine dump portal.dat 0x02000001", "kestrine dump cell.dat 0xA9B4FFFF --as landblock"}},
      {"export",
       {"kestrine export portal.dat 0x06000001 -o texture.png", "kestrine export portal.dat 0x0A000001 -o - > tone.wav",
        "kestrine export portal.dat --type Texture -o textures/",
        "kestrine export portal.dat 0x02000001 -o model.glb      (or model.gltf: glTF as JSON)"}},
      {"pack",
       {"kestrine pack -o world.ksa portal.dat cell.dat",
        "kestrine pack -o boot.ksa portal.dat cell.dat --manifest boot --spawn 0xA9B4",
        "kestrine extract portal.dat -o mod 0x06000001; (edit mod/eor/portal/06000001.bin); "
        "kestrine pack -o patch.ksa mod; kestrine cat patch.ksa portal.dat 0x06000001"}},
      {"verify", {"kestrine verify world.ksa", "kestrine verify portal.dat --json"}},
      {"diff", {"kestrine diff portal.dat patch.ksa", "kestrine diff old.ksa new.ksa --json"}},
      {"kinematics", {"kestrine kinematics -o world.ktom portal.dat", "kestrine parse --as motion_kinematics world.ktom"}},
      {"terrain",
       {"kestrine terrain cell.dat 0xA9B4 -o landblock.glb --seamless",
        "kestrine terrain cell.dat --area 0xA8B3-0xAAB5 --seamless -o area.glb",
        "kestrine terrain cell.dat 0xA9B4 --seamless --height-range=0:512 -o tile.png"}},
      {"map", {"kestrine map cell.dat -o world.png", "kestrine map cell.dat --jobs 2 -o world.png"}},
      {"serve",
       {"kestrine serve portal.dat cell.dat            (then open http://127.0.0.1:8080/)",
        "kestrine serve world.ksa --port 0 --bind 127.0.0.1",
        "curl -s 'http://127.0.0.1:8080/api/entries?type=texture&limit=10'"}},
      {"help",
       {"kestrine help pack", "kestrine help --man > kestrine.1 && man -l kestrine.1",
        "source <(kestrine help --bash-completion)"}},
  };
  return table;
}

// Long names are compared without their dashes, so "type" finds --type.
bool has_option(const CLI::App& sub, const std::string& name) {
  for (const auto* o : sub.get_options()) {
    for (const auto& l : o->get_lnames()) {
      if (l == name) return true;
    }
  }
  return false;
}

// What -o means, for every command that takes it.
std::string output_help() {
  return "OUT      -o - is standard output where the output is one stream (refused, with the reason, where\n"
         "         it is not); an existing directory or a path ending in / receives the default name; the\n"
         "         extension chooses the format; an existing file of other bytes is kept unless --force, and\n"
         "         binary data goes to a terminal only with -o -.\n";
}

// Each command's own notes (its footer before the shared text is added), for the man page.
std::map<std::string, std::string>& notes() {
  // Filled by apply_help and read by print_man. Being local to the function, the map is built on
  // first use and does not depend on the order in which static objects are set up.
  static std::map<std::string, std::string> by_command;
  return by_command;
}

// Picks the shared sections from the options the command has registered: --type or --as brings the
// vocabulary, --output the OUT rules. It therefore has to run after the command's options exist.
std::string footer_for(const CLI::App& sub) {
  std::string out = "\n";
  const bool types = has_option(sub, "type");
  const bool kinds = has_option(sub, "as");
  if (types || kinds) out += vocabulary_help(types, kinds);
  if (has_option(sub, "output")) out += output_help();
  out += common_help();
  if (auto it = examples().find(sub.get_name()); it != examples().end()) {
    out += "Examples:\n";
    for (const auto& e : it->second) out += "  " + e + "\n";
  }
  return out;
}

std::vector<const CLI::App*> subcommands(const CLI::App& app) {
  // The filter that accepts everything matters: without an argument CLI11 returns only the
  // subcommands that were parsed from the command line.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// Makes plain text literal in roff. Text that already holds roff codes such as \fB must not go
// through here, because its backslashes would be escaped and the codes printed.
std::string roff_escape(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // An escaped dash prints as a real minus sign, so options copied from the page work in a
      // shell; a bare one may be set as a hyphen.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line beginning with a dot or quote would be taken for a request.
  std::string fixed;
  // The start of the string counts as the start of a line: ".gltf" becomes "\&.gltf". The added
  // code has no width, so it does no harm when the caller places the text in mid-line.
  bool at_start = true;
  for (char c : out) {
    if (at_start && (c == '.' || c == '\'')) fixed += "\\&";
    fixed += c;
    at_start = c == '\n';
  }
  return fixed;
}

// The man page's width: no line of its unfilled blocks is longer, and man fills the rest to it.
constexpr std::size_t MAN_WIDTH = 80;

// Filled text: the lines of `text` joined into paragraphs (a blank line parts them).
std::string roff_paragraphs(const std::string& text) {
  std::string out;
  std::string para;
  std::size_t start = 0;
  auto flush = [&] {
    // The test for empty text keeps several blank lines in a row from producing empty paragraphs.
    if (!para.empty()) out += ".PP\n" + roff_escape(para) + "\n";
    para.clear();
  };
  // With <=, text that is empty or ends in a newline gets one more pass with an empty line, which
  // only flushes. The extra substr at the very end of the string is valid.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      flush();
    } else {
      // Indentation is dropped because the lines are joined into one, where it would leave gaps
      // between words.
      para += (para.empty() ? "" : " ") + line.substr(first);
    }
    start = end + 1;
  }
  flush();
  return out;
}

// Pre-formatted help ("TAG      text", continued by lines indented with spaces) as tagged
// paragraphs.
std::string roff_tagged(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == ' ') {
      // In roff a line that begins with a space forces a break, so the indent must go for the text
      // to be filled into the paragraph above.
      out += roff_escape(line.substr(line.find_first_not_of(' '))) + "\n";
      continue;
    }
    auto cut = line.find("  ");
    const auto colon = line.find(": ");
    // The earlier of the two separators ends the tag. "SOURCE   a DAT database" is cut at the
    // spaces, giving "SOURCE"; "Exit status: 0 success" is cut just after the colon, which is then
    // removed, giving "Exit status".
    if (colon != std::string::npos && (cut == std::string::npos || colon < cut)) cut = colon + 1;
    // With neither separator the whole line is the tag, and no body text follows it.
    if (cut == std::string::npos) cut = line.size();
    auto tag = line.substr(0, cut);
    if (tag.ends_with(':')) tag.pop_back();
    const auto body = line.find_first_not_of(' ', cut);
    out += ".TP\n.B " + roff_escape(tag) + "\n";
    if (body != std::string::npos) out += roff_escape(line.substr(body)) + "\n";
  }
  return out;
}

// An example as shell lines of at most MAN_WIDTH columns, long ones continued with a backslash.
std::vector<std::string> example_lines(const std::string& example, std::size_t indent) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // For an indent of 9 this leaves 80 - 9 - 2 = 69 columns of text.
  const std::size_t width = MAN_WIDTH - indent - 2;  // room for " \\"
  while (start < example.size()) {
    auto end = example.find(' ', start);
    if (end == std::string::npos) end = example.size();
    const auto word = example.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line + " \\");
      // Continuation lines start with four spaces. The test below treats a line of just these
      // spaces as empty, so that no fifth space goes before its first word.
      line = "    ";
    }
    // Unlike in wrap, runs of spaces inside a line survive: each extra space yields an empty word,
    // which still adds its separator.
    line += (line.empty() || line == "    " ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// An option's names as the man page shows them: -o, --output OUT.
std::string option_names(const CLI::Option& o) {
  // The font codes are added around the names, outside roff_escape, which would turn them into
  // visible text.
  std::vector<std::string> names;
  for (const auto& n : o.get_snames()) names.push_back("\\fB\\-" + n + "\\fR");
  for (const auto& n : o.get_lnames()) names.push_back("\\fB\\-\\-" + roff_escape(n) + "\\fR");
  std::string out = fmt::format("{}", fmt::join(names, ", "));
  // A positional has no dashed names to list, so its own name is shown in italics.
  if (o.get_positional() && names.empty()) return "\\fI" + roff_escape(o.get_name()) + "\\fR";
  // Flags have a type size of 0 and so show no value name after them.
  if (o.get_type_size() != 0 && !o.get_type_name().empty()) out += " \\fI" + roff_escape(o.get_type_name()) + "\\fR";
  return out;
}

// Builds the whole page as one string and writes it at the end. Text taken from the app is escaped
// piece by piece, while the literal requests around it are already valid roff.
int print_man(const CLI::App& app) {
  std::string out;
  out += fmt::format(".TH KESTRINE 1 \"\" \"kestrine {}\" \"User Commands\"\n", KESTRINE_VERSION);
  out += ".SH NAME\nkestrine \\- read, convert and repackage game content (DAT databases and KSA archives)\n";
  out += ".SH SYNOPSIS\n.B kestrine\n[\\fB\\-\\-quiet\\fR|\\fB\\-\\-verbose\\fR] [\\fB\\-\\-debug\\fR] "
         "\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGS\\fR]\n";
  out += ".SH DESCRIPTION\n" + roff_escape(app.get_description()) + "\n";
  out += ".SH OPTIONS\n";
  for (const auto* o : app.get_options()) {
    out += ".TP\n" + option_names(*o) + "\n" + roff_escape(o->get_description()) + "\n";
  }
  out += ".SH COMMANDS\n";
  for (const auto* sub : subcommands(app)) {
    out += ".SS " + roff_escape(sub->get_name()) + "\n";
    out += roff_escape(sub->get_description()) + "\n";
    for (const auto* o : sub->get_options()) {
      // Every command's --help would repeat the same entry, so it is left out of the command
      // sections.
      if (o->get_lnames() == std::vector<std::string>{"help"}) continue;
      out += ".TP\n" + option_names(*o) + "\n" + roff_escape(o->get_description()) + "\n";
    }
    // These are the footers saved before apply_help extended them; the current ones would repeat
    // the vocabulary and examples under each command.
    if (auto it = notes().find(sub->get_name()); it != notes().end()) out += roff_paragraphs(it->second);
  }
  // The vocabulary is asked for in full here, since the page covers all commands at once.
  out += ".SH VOCABULARY\n" + roff_tagged(vocabulary_help(true, true) + output_help() + common_help());
  out += ".SH EXAMPLES\n";
  for (const auto* sub : subcommands(app)) {
    auto it = examples().find(sub->get_name());
    if (it == examples().end()) continue;
    // Filling is switched off so that each shell line stays as written; .RE and .fi below undo
    // both settings before the next heading.
    out += ".SS " + roff_escape(sub->get_name()) + "\n.nf\n.RS 2\n";
    for (const auto& e : it->second) {
      // A chain of commands takes one line each.
      std::size_t start = 0;
      while (start < e.size()) {
        auto end = e.find("; ", start);
        if (end == std::string::npos) end = e.size();
        // The indent passed is the 2 of .RS plus the 7 columns man usually gives body text.
        for (const auto& line : example_lines(e.substr(start, end - start), 2 + 7)) out += roff_escape(line) + "\n";
        // Steps over the "; " as well, so the separator does not appear on the page.
        start = end + 2;
      }
    }
    out += ".RE\n.fi\n";
  }
  out += ".SH EXIT STATUS\n0 success; 1 the operation failed; 2 the command line is wrong.\n";
  out += ".SH ENVIRONMENT\n.TP\n.B KESTRINE_PROGRESS_DELAY\n";
  out += roff_escape("The seconds long work lasts before its progress bar shows on a terminal (default 1).") + "\n";
  write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  return EXIT_OK;
}

int print_bash_completion(const CLI::App& app) {
  std::string cases;
  for (const auto* sub : subcommands(app)) {
    std::vector<std::string> opts;
    for (const auto* o : sub->get_options()) {
      for (const auto& s : o->get_snames()) opts.push_back("-" + s);
      for (const auto& l : o->get_lnames()) opts.push_back("--" + l);
    }
    // Becomes one arm of the script's case on the command name. The arm sets opts, which the
    // script offers when the current word begins with a dash.
    cases += fmt::format("    {}) opts=\"{}\" ;;\n", sub->get_name(), fmt::join(opts, " "));
  }
  // --type accepts content types and record kinds, so its completion offers both lists; --as gets
  // the kinds alone.
  std::vector<std::string> vocab = type_names();
  for (const auto& k : kind_names()) vocab.push_back(k);
  // Because the script is a format string, its own shell braces are doubled and single ones mark
  // the named arguments. Inserted values are not scanned again, so the text in cases needs no
  // doubling.
  const std::string script = fmt::format(
      R"(# bash completion for kestrine
_kestrine() {{
  local cur prev cmd opts
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  cmd="${{COMP_WORDS[1]}}"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "{commands} --help --version --quiet --verbose --debug" -- "$cur"))
    return
  fi
  case "$prev" in
    --type) COMPREPLY=($(compgen -W "{types}" -- "$cur")); return ;;
    --as) COMPREPLY=($(compgen -W "{kinds}" -- "$cur")); return ;;
    --namespace) COMPREPLY=($(compgen -W "eor/portal eor/cell" -- "$cur")); return ;;
    --manifest) COMPREPLY=($(compgen -W "boot logic-only" -- "$cur")); return ;;
    -o|--output|--master) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  case "$cmd" in
    help) COMPREPLY=($(compgen -W "{commands} --man --bash-completion" -- "$cur")); return ;;
{cases}    *) opts="" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts --help --quiet --verbose --debug" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _kestrine kestrine
)",
      fmt::arg("commands", fmt::join(command_names(app), " ")), fmt::arg("types", fmt::join(vocab, " ")),
      fmt::arg("kinds", fmt::join(kind_names(), " ")), fmt::arg("cases", cases));
  write_stdout(std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
  return EXIT_OK;
}

// Levenshtein distance with two rows instead of a full table. After round i, prev[j] is the cost
// of turning the first i characters of a into the first j of b. Swapped letters cost 2: "pakc" to
// "pack" takes two substitutions.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // In order: drop a character of a, insert one of b, or replace one by the other, which is
      // free when they are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    // The finished row becomes prev, which is why the result is read from there. The old values
    // left in cur are overwritten in the next round.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> out;
  for (const auto* sub : subcommands(app)) out.push_back(sub->get_name());
  return out;
}

// Must run only once per app: a second run would save the already extended footers as the
// commands' own notes and append the shared text again.
void apply_help(CLI::App& app) {
  for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == "help") {
      // Set before the footer is read below, so that the help command's text is saved and wrapped
      // like that of the others.
      sub->footer("kestrine help --man prints the man page (roff, for man -l or to install as kestrine.1);\n"
                  "kestrine help --bash-completion prints the bash completion script (source it, or install it\n"
                  "as /usr/share/bash-completion/completions/kestrine).");
    }
    const auto own = sub->get_footer();
    // Saved unwrapped, with its line breaks, because roff_paragraphs needs the blank lines to tell
    // paragraphs apart.
    if (!own.empty()) notes()[sub->get_name()] = own;
    std::string wrapped;
    std::size_t start = 0;
    while (start < own.size()) {
      auto end = own.find('\n', start);
      if (end == std::string::npos) end = own.size();
      // Each line is wrapped by itself, so existing breaks stay. An empty line gives no output, so
      // blank lines disappear from the terminal help.
      wrapped += wrap(own.substr(start, end - start), 100, "");
      start = end + 1;
    }
    // footer_for begins with a newline of its own, which keeps it apart from the wrapped notes, or
    // from the options when there are none.
    sub->footer((wrapped.empty() ? std::string() : "\n" + wrapped) + footer_for(*sub));
  }
  app.footer("\n" + common_help() +
             "Run 'kestrine help COMMAND' or 'kestrine COMMAND --help' for a command's options and examples.\n"
             "Examples:\n  kestrine ls portal.dat cell.dat --long\n  kestrine verify world.ksa\n"
             "  kestrine export portal.dat --type Texture -o textures/\n");
}

std::optional<std::string> nearest_command(const CLI::App& app, const std::string& word) {
  std::optional<std::string> best;
  std::size_t best_d = 0;
  for (const auto& name : command_names(app)) {
    const auto d = edit_distance(word, name);
    // The strict comparison keeps the first of several equally near names.
    if (!best || d < best_d) {
      best = name;
      best_d = d;
    }
  }
  // Up to eight letters the limit is 2; a nine-letter word allows 9 / 3 = 3. "exprot" is 2 away
  // from "export" and gets the suggestion, while words further off return nothing.
  if (best && best_d <= std::max<std::size_t>(2, word.size() / 3)) return best;
  return std::nullopt;
}

// Looks only at the first argument and ignores the rest. The switches are compared here as plain
// strings, ahead of the command names.
int run_help(CLI::App& app, const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(app.help().c_str(), stdout);
    return EXIT_OK;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(app.help().c_str(), stdout);
    return EXIT_OK;
  }
  if (args[0] == "--man") return print_man(app);
  if (args[0] == "--bash-completion") return print_bash_completion(app);
  for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == args[0]) {
      // The argument is put before the subcommand's name in the usage line, which then reads as
      // the user would type it.
      std::fputs(sub->help("kestrine").c_str(), stdout);
      return EXIT_OK;
    }
  }
  // Exact names have returned by now, so a near match is always a different spelling. With none
  // near enough, the message below lists every command instead.
  if (auto near = nearest_command(app, args[0])) {
    return usage(fmt::format("unknown command '{}'; did you mean '{}'? ('kestrine --help' lists every command)",
                             args[0], *near));
  }
  return usage(fmt::format("unknown command '{}'; the commands are: {}", args[0], fmt::join(command_names(app), ", ")));
}

}  // namespace kestrine_cli
