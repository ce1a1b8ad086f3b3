#pragma once
// Every verb's flags and usage lines, in one table (verb_grammars.cpp).

#include "verb_args.hpp"

namespace vumo::cli::grammar {

extern const VerbGrammar kWhoami, kConnections, kToken;
extern const VerbGrammar kMsg, kPromptRemote, kPromptLocal;
extern const VerbGrammar kRun, kRunScript, kSetModule;
extern const VerbGrammar kPlace, kPlaceTemplate, kPipe;
extern const VerbGrammar kStart, kStop, kLoopFire, kUpdate, kRemove, kList;
extern const VerbGrammar kWire, kUnwire, kGrant, kRevoke;
extern const VerbGrammar kRead, kWrite, kWriteContext, kLs;
extern const VerbGrammar kSecret, kSecretSet, kSecretGet, kSecretList;
extern const VerbGrammar kEmailSend, kTool, kWebhookTest;
extern const VerbGrammar kLogin, kLogout, kAuthReset, kSsoWord, kSwarms, kViewSwarms, kPublish, kFreeze, kDestroy;
extern const VerbGrammar kRestart, kDev, kScreenshot, kVersion;

}  // namespace vumo::cli::grammar

namespace vumo::cli {

// The grammar of a verb of the verb table given its words (sub-verbs such as
// `secret set` have their own); nothing for a word that is no verb.
const VerbGrammar* grammar_for(std::string_view verb, const std::vector<std::string>& words);

}  // namespace vumo::cli
