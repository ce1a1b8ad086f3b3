// WebAssembly text to binary through wabt's own text parser and writer.

#include "vumo/wasm/runtime.hpp"
#include "wabt/binary-writer.h"
#include "wabt/error-formatter.h"
#include "wabt/ir.h"
#include "wabt/resolve-names.h"
#include "wabt/stream.h"
#include "wabt/validator.h"
#include "wabt/wast-lexer.h"
#include "wabt/wast-parser.h"

namespace vumo::wasm {

base::Result<std::string> wat_to_wasm(std::string_view wat) {
  wabt::Errors errors;
  auto first_error = [&errors](std::string_view fallback) {
    return base::Err(errors.empty() ? std::string(fallback) : errors.front().message);
  };
  auto lexer = wabt::WastLexer::CreateBufferLexer("guest.wat", wat.data(), wat.size(), &errors);
  wabt::Features features;
  wabt::WastParseOptions parse_options(features);
  std::unique_ptr<wabt::Module> module;
  if (wabt::Failed(wabt::ParseWatModule(lexer.get(), &module, &errors, &parse_options))) {
    return first_error("the text does not parse");
  }
  if (wabt::Failed(wabt::ResolveNamesModule(module.get(), &errors))) return first_error("names do not resolve");
  wabt::ValidateOptions validate_options(features);
  if (wabt::Failed(wabt::ValidateModule(module.get(), &errors, validate_options))) {
    return first_error("the module is not valid");
  }
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, module.get(), write_options))) {
    return base::Err("the module could not be written");
  }
  const auto& data = stream.output_buffer().data;
  return std::string(data.begin(), data.end());
}

}  // namespace vumo::wasm
