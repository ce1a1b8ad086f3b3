#pragma once
// The one argument scanner every verb uses: a verb (or a verb and its first
// word, as in `secret set`) declares its flags in a table, and the scanner
// splits its words into flags with their values and positional words.
//
//   constexpr FlagRule kFlags[] = {{"--json"}, {"--file", Arity::kValue, "--file needs a path"}};
//   constexpr VerbGrammar kRead{"read", kFlags, "Usage: vumo-cli read <node> [--json]"};
//   auto args = verb_args(cli, kRead, words);   // a usage error printed: Exit{kExitUsage}
//   if (!args) return args.error().code;
//
// Conventions shared by every verb: "--" ends the flags (every later word is
// positional); a word of the form "--name" (or "--name=value" for a flag
// with a value) is a flag, and one the table does not know is a usage error;
// a value flag takes the next word whatever it is; "-h" and "--help"
// anywhere before "--" ask for the verb's help (the entry answers them
// before the verb runs). Words with a single "-" ("-", "-3", "-x") are
// positional unless the verb's table lists single-dash flags.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/cli/console.hpp"

namespace vumo::cli {

enum class Arity {
  kSwitch,         // --stdin
  kValue,          // --file <path>, or --file=<path>
  kOptionalValue,  // --wait, or --wait=<secs>
};

struct FlagRule {
  std::string_view name = {};
  Arity arity = Arity::kSwitch;
  // Printed when a value flag is the last word; "{flag}" is the flag. Empty:
  // "{verb}: {flag} needs a value".
  std::string_view no_value = {};
  std::string_view alias = {};  // a single-dash spelling, such as "-y"
};

struct VerbGrammar {
  std::string_view verb = {};  // as messages name it: "msg", "secret set"
  std::span<const FlagRule> flags = {};
  // Printed after every usage error, line by line through Cli::named; empty:
  // nothing after the message.
  std::string_view usage = {};
  bool usage_renamed = true;  // false: the usage is printed as written, never renamed to "jaxo"

  // The message of a flag the table does not know: "{verb}", "{word}" and
  // "{position}" (1-based, among the words after the verb) are filled in.
  std::string_view unknown = "{verb}: unknown flag '{word}'";
  // Words the verb's dispatch already read ("set" of `secret set`); they are
  // neither flags nor positionals.
  size_t skip = 0;
  // After this many positionals every word is positional (the words of
  // another verb, such as `tool email <email's words>`); 0: no such limit.
  size_t positional_then_rest = 0;
  bool dash_flags = false;          // single-dash words are flags too (publish, destroy, freeze)
  std::string_view help_word = {};  // the help entry; empty: the first word of `verb`
};

struct ArgWord {
  std::string flag;   // the rule's name; empty for a positional
  std::string value;  // the flag's value, or the positional word
  bool has_value = false;
  size_t position = 0;  // 1-based among the words after the verb
};

struct VerbArgs {
  std::vector<ArgWord> words;  // in the order given
  std::vector<std::string> positionals;
  bool help = false;

  bool has(std::string_view flag) const;
  // The last value given to the flag (a later one replaces an earlier one).
  std::optional<std::string> value(std::string_view flag) const;
  std::vector<std::string> values(std::string_view flag) const;
  // The positional word's 1-based position among the words after the verb.
  size_t position_of(size_t positional) const;
};

// The words split by the grammar, or the usage error's message.
base::Result<VerbArgs> scan_verb_args(const VerbGrammar& grammar, const std::vector<std::string>& words);

// scan_verb_args, printing a usage error (the message, then the usage lines)
// and giving Exit{kExitUsage}; fewer than `at_least` positionals is a usage
// error with the usage lines alone. A help request prints the verb's help
// and gives Exit{0}.
Step<VerbArgs> verb_args(Cli& cli, const VerbGrammar& grammar, const std::vector<std::string>& words,
                         size_t at_least = 0);

// Prints `message` and the grammar's usage lines, and gives Exit{kExitUsage}:
// a usage error a verb finds after the scan.
Exit usage_error(Cli& cli, const VerbGrammar& grammar, std::string_view message);

// Whether the words ask for help before "--" (flag values are skipped).
bool asks_for_help(const VerbGrammar& grammar, const std::vector<std::string>& words);

}  // namespace vumo::cli
