#include "verb_args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/cli/entry.hpp"

namespace vumo::cli {
namespace {

bool is_help(std::string_view word) { return word == "-h" || word == "--help"; }

// "-" followed by digits: a number such as a negative cell, never a flag.
bool is_number(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool looks_like_flag(const VerbGrammar& g, std::string_view word) {
  if (word.size() > 2 && word.starts_with("--")) return true;
  return g.dash_flags && word.size() > 1 && word[0] == '-' && !is_number(word);
}

const FlagRule* find_rule(const VerbGrammar& g, std::string_view name) {
  for (const auto& rule : g.flags) {
    if (rule.name == name || (!rule.alias.empty() && rule.alias == name)) return &rule;
  }
  return nullptr;
}

std::string verb_word(const VerbGrammar& g) {
  const std::string_view word = g.help_word.empty() ? g.verb.substr(0, g.verb.find(' ')) : g.help_word;
  return std::string(word);
}

}  // namespace

bool VerbArgs::has(std::string_view flag) const {
  return std::any_of(words.begin(), words.end(), [&](const ArgWord& w) { return w.flag == flag; });
}

std::optional<std::string> VerbArgs::value(std::string_view flag) const {
  std::optional<std::string> out;
  for (const auto& w : words) {
    if (w.flag == flag && w.has_value) out = w.value;
  }
  return out;
}

std::vector<std::string> VerbArgs::values(std::string_view flag) const {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (w.flag == flag && w.has_value) out.push_back(w.value);
  }
  return out;
}

size_t VerbArgs::position_of(size_t positional) const {
  size_t seen = 0;
  for (const auto& w : words) {
    if (!w.flag.empty()) continue;
    if (seen++ == positional) return w.position;
  }
  return 0;
}

base::Result<VerbArgs> scan_verb_args(const VerbGrammar& g, const std::vector<std::string>& words) {
  VerbArgs out;
  bool flags_over = false;
  for (size_t i = std::min(g.skip, words.size()); i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool rest = g.positional_then_rest != 0 && out.positionals.size() >= g.positional_then_rest;
    if (!flags_over && !rest && word == "--") {
      flags_over = true;
      continue;
    }
    if (flags_over || rest || (!is_help(word) && !looks_like_flag(g, word))) {
      out.positionals.push_back(word);
      out.words.push_back(ArgWord{{}, word, true, i + 1});
      continue;
    }
    if (is_help(word)) {
      out.help = true;
      continue;
    }
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const FlagRule* rule = find_rule(g, name);
    if (rule == nullptr || (eq != std::string::npos && rule->arity == Arity::kSwitch)) {
      return base::Err(fmt::format(fmt::runtime(g.unknown), fmt::arg("verb", g.verb), fmt::arg("word", word),
                                   fmt::arg("position", i + 1)));
    }
    ArgWord arg{std::string(rule->name), {}, false, i + 1};
    if (eq != std::string::npos) {
      arg.value = word.substr(eq + 1);
      arg.has_value = true;
    } else if (rule->arity == Arity::kValue) {
      if (i + 1 >= words.size()) {
        const std::string_view message = rule->no_value.empty() ? "{verb}: {flag} needs a value" : rule->no_value;
        return base::Err(fmt::format(fmt::runtime(message), fmt::arg("verb", g.verb), fmt::arg("flag", name)));
      }
      arg.value = words[++i];
      arg.has_value = true;
    }
    out.words.push_back(std::move(arg));
  }
  return out;
}

Exit usage_error(Cli& cli, const VerbGrammar& grammar, std::string_view message) {
  if (!message.empty()) cli.io.err_line(cli.named(message));
  if (!grammar.usage.empty())
    cli.io.err_line(grammar.usage_renamed ? cli.named(grammar.usage) : std::string(grammar.usage));
  return Exit{kExitUsage};
}

Step<VerbArgs> verb_args(Cli& cli, const VerbGrammar& grammar, const std::vector<std::string>& words, size_t at_least) {
  auto args = scan_verb_args(grammar, words);
  if (!args) return usage_error(cli, grammar, args.error());
  if (args->help) {
    cli.io.out_line(cli.named(verb_help(verb_word(grammar))));
    return Exit{kExitOk};
  }
  if (args->positionals.size() < at_least) return usage_error(cli, grammar, "");
  return std::move(*args);
}

bool asks_for_help(const VerbGrammar& g, const std::vector<std::string>& words) {
  // `loop --help` asks before any sub-verb.
  for (size_t i = 0; i < std::min(g.skip, words.size()); ++i) {
    if (is_help(words[i])) return true;
  }
  size_t positionals = 0;
  for (size_t i = std::min(g.skip, words.size()); i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return false;
    if (g.positional_then_rest != 0 && positionals >= g.positional_then_rest) return false;
    if (is_help(word)) return true;
    if (!looks_like_flag(g, word)) {
      ++positionals;
      continue;
    }
    const FlagRule* rule = find_rule(g, word);
    if (rule != nullptr && rule->arity == Arity::kValue) ++i;
  }
  return false;
}

}  // namespace vumo::cli
