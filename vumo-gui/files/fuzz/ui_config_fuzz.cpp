// libFuzzer target: ui_config.toml as any editor may have left it. Settings
// that read must write, and the written text must read and write again to
// the same text (texts are compared: a float read as NaN never equals itself).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/gui/files/ui_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vumo::gui::files;
  auto first = parse_ui_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  auto text = serialize_ui_config(*first);
  vumo::fuzz::check(text.ok(), "settings that read write", text.ok() ? "" : text.error());
  auto second = parse_ui_config(*text);
  vumo::fuzz::check(second.ok(), "written settings read back", *text);
  auto again = serialize_ui_config(*second);
  vumo::fuzz::check(again.ok() && *again == *text, "written settings write the same text again", *text);
  return 0;
}
