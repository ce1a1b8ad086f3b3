#include "vumo/gui/ui/toolkit_style.hpp"

#include <imgui.h>

#include <utility>

#include "font_points.hpp"

namespace vumo::gui::ui {

void use_theme_colours(ImGuiStyle& style) {
  const theme::ToolkitColours& t = theme::kToolkit;
  const std::pair<ImGuiCol, Rgba8> roles[] = {
      {ImGuiCol_Text, t.text},
      {ImGuiCol_TextDisabled, t.text_disabled},
      {ImGuiCol_WindowBg, t.window},
      {ImGuiCol_ChildBg, t.child},
      {ImGuiCol_PopupBg, t.popup},
      {ImGuiCol_Border, t.border},
      {ImGuiCol_BorderShadow, t.border_shadow},
      {ImGuiCol_FrameBg, t.field},
      {ImGuiCol_FrameBgHovered, t.field_hovered},
      {ImGuiCol_FrameBgActive, t.field_active},
      {ImGuiCol_TitleBg, t.title},
      {ImGuiCol_TitleBgActive, t.title_active},
      {ImGuiCol_TitleBgCollapsed, t.title_collapsed},
      {ImGuiCol_MenuBarBg, t.menu_bar},
      {ImGuiCol_ScrollbarBg, t.scroll_track},
      {ImGuiCol_ScrollbarGrab, t.scroll_thumb},
      {ImGuiCol_ScrollbarGrabHovered, t.scroll_thumb_hovered},
      {ImGuiCol_ScrollbarGrabActive, t.scroll_thumb_active},
      {ImGuiCol_CheckMark, t.check_mark},
      {ImGuiCol_SliderGrab, t.slider},
      {ImGuiCol_SliderGrabActive, t.slider_active},
      {ImGuiCol_Button, t.button},
      {ImGuiCol_ButtonHovered, t.button_hovered},
      {ImGuiCol_ButtonActive, t.button_active},
      {ImGuiCol_Header, t.row},
      {ImGuiCol_HeaderHovered, t.row_hovered},
      {ImGuiCol_HeaderActive, t.row_active},
      {ImGuiCol_Separator, t.separator},
      {ImGuiCol_SeparatorHovered, t.separator_hovered},
      {ImGuiCol_SeparatorActive, t.separator_active},
      {ImGuiCol_ResizeGrip, t.grip},
      {ImGuiCol_ResizeGripHovered, t.grip_hovered},
      {ImGuiCol_ResizeGripActive, t.grip_active},
      {ImGuiCol_Tab, t.tab},
      {ImGuiCol_TabHovered, t.tab_hovered},
      {ImGuiCol_TabActive, t.tab_active},
      {ImGuiCol_TabUnfocused, t.tab_unfocused},
      {ImGuiCol_TabUnfocusedActive, t.tab_unfocused_active},
      {ImGuiCol_PlotLines, t.plot},
      {ImGuiCol_PlotLinesHovered, t.plot_hovered},
      {ImGuiCol_PlotHistogram, t.histogram},
      {ImGuiCol_PlotHistogramHovered, t.histogram_hovered},
      {ImGuiCol_TableHeaderBg, t.table_header},
      {ImGuiCol_TableBorderStrong, t.table_border_strong},
      {ImGuiCol_TableBorderLight, t.table_border_light},
      {ImGuiCol_TableRowBg, t.table_row},
      {ImGuiCol_TableRowBgAlt, t.table_row_alt},
      {ImGuiCol_TextSelectedBg, t.text_selected},
      {ImGuiCol_DragDropTarget, t.drop_target},
      {ImGuiCol_NavHighlight, t.nav},
      {ImGuiCol_NavWindowingHighlight, t.nav_windowing},
      {ImGuiCol_NavWindowingDimBg, t.nav_dim},
      {ImGuiCol_ModalWindowDimBg, t.modal_dim},
  };
  static_assert(std::size(roles) == ImGuiCol_COUNT, "every toolkit colour has a role");
  for (const auto& [slot, colour] : roles) style.Colors[slot] = detail::to_imvec4(colour);
}

}  // namespace vumo::gui::ui
