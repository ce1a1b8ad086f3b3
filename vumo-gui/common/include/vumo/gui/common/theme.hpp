#pragma once
// Every colour the client draws with, by what it means. Draw code names a
// role here (text, muted text, accent, danger, a surface) and never spells a
// colour of its own, so one hue means one thing everywhere and a change of
// look is a change of this file.
//
// Text roles are chosen to stand out from every surface text is drawn on by
// a contrast of at least 4.5:1 (relative luminance as the web's readability
// guidelines define it); kTextColours and kTextSurfaces list both sides and a
// unit test walks every pair, and kTextOnFill the texts drawn on their own
// fills. A colour used only for fills, lines or board art carries no such
// promise.

#include <array>
#include <cstdint>
#include <string_view>

namespace vumo::gui::common {

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};

namespace theme {

// ---- Surfaces, darkest first -------------------------------------------------
inline constexpr Rgba8 kCanvas{6, 7, 10, 255};        // the board's floor, the sign-in layer, dark text on bright fills
inline constexpr Rgba8 kCanvasVeil{6, 7, 10, 200};    // the minimap's backing
inline constexpr Rgba8 kPanel{8, 9, 12, 255};         // the side panel's own colour (ui_config.toml's panel_bg)
inline constexpr Rgba8 kHeader{10, 11, 15, 255};      // the top bar, the side panel, terminals
inline constexpr Rgba8 kHeaderVeil{10, 11, 15, 235};  // the engine log window
inline constexpr Rgba8 kTile{12, 13, 18, 255};        // a tile, a tray card, a palette slot at rest
inline constexpr Rgba8 kTileHover{18, 19, 24, 255};
inline constexpr Rgba8 kTilePicked{16, 30, 22, 255};    // a tray card that is picked
inline constexpr Rgba8 kTileSelected{26, 10, 10, 255};  // the armed palette slot
inline constexpr Rgba8 kTrayHeader{12, 20, 16, 255};
inline constexpr Rgba8 kSurface{16, 18, 24, 255};  // windows, cards and pop-ups over the board
inline constexpr Rgba8 kSurfaceVeil{16, 18, 24, 235};
inline constexpr Rgba8 kTerminalIndexZero{16, 16, 20, 255};  // a terminal's palette entry 0 as a background
inline constexpr Rgba8 kCard{18, 18, 18, 230};               // the keyboard help card, the spectator card
inline constexpr Rgba8 kSlot{20, 21, 26, 255};               // an empty chest slot
inline constexpr Rgba8 kButtonAlt{24, 28, 34, 255};
inline constexpr Rgba8 kGameGround{26, 28, 36, 255};
inline constexpr Rgba8 kButton{28, 30, 36, 255};
inline constexpr Rgba8 kControl{40, 44, 54, 255};    // a chip or a button drawn on a panel
inline constexpr Rgba8 kLabelBack{10, 12, 18, 204};  // behind a line of text over the board
inline constexpr Rgba8 kLabelBackSolid{10, 12, 18, 255};
inline constexpr Rgba8 kNoteBack{10, 10, 14, 230};
inline constexpr Rgba8 kSlotHeld{42, 34, 22, 255};
inline constexpr Rgba8 kSlotPicked{58, 46, 20, 255};
inline constexpr Rgba8 kWarnBack{74, 62, 16, 255};  // a jammed trigger's block, the microphone notice
inline constexpr Rgba8 kPausedFill{85, 51, 51, 255};
inline constexpr Rgba8 kPausedVeil{6, 7, 10, 140};  // over a paused trigger's tile
inline constexpr Rgba8 kRunFill{6, 58, 51, 255};
inline constexpr Rgba8 kLaunchFill{102, 34, 0, 255};  // the local engine's start button
inline constexpr Rgba8 kApproveFill{46, 125, 50, 255};
inline constexpr Rgba8 kRejectFill{176, 42, 31, 255};
inline constexpr Rgba8 kHoverWash{255, 255, 255, 18};  // laid over an item under the pointer
inline constexpr Rgba8 kShadow{0, 0, 0, 70};
inline constexpr Rgba8 kNone{0, 0, 0, 0};

// ---- Lines ---------------------------------------------------------------------
inline constexpr Rgba8 kOutline{34, 34, 34, 255};
inline constexpr Rgba8 kRule{51, 51, 51, 255};  // borders and rules of the chrome
inline constexpr Rgba8 kRuleCool{51, 55, 66, 255};
inline constexpr Rgba8 kCardBorder{42, 46, 56, 255};
inline constexpr Rgba8 kSlotBorder{58, 62, 70, 255};
inline constexpr Rgba8 kGrid{180, 0, 0, 40};
inline constexpr Rgba8 kGridOrigin{180, 0, 0, 80};
inline constexpr Rgba8 kMinimapEdge{180, 0, 0, 40};
inline constexpr Rgba8 kMinimapView{255, 255, 255, 60};

// ---- Text ----------------------------------------------------------------------
inline constexpr Rgba8 kTextWhite{255, 255, 255, 255};
inline constexpr Rgba8 kTextBright{221, 221, 221, 255};  // names, keys, values
inline constexpr Rgba8 kText{204, 204, 204, 255};        // body text
inline constexpr Rgba8 kTextSoft{170, 170, 170, 255};
inline constexpr Rgba8 kTextSecondary{153, 153, 153, 255};
inline constexpr Rgba8 kTextMuted{136, 136, 136, 255};     // hints, captions, time stamps: the dimmest text
inline constexpr Rgba8 kTextDisabled{158, 158, 158, 255};  // a field's hint, a switched-off item's text
inline constexpr Rgba8 kTextCool{200, 204, 216, 255};
inline constexpr Rgba8 kTileName{255, 255, 255, 180};  // a node's name on its tile
inline constexpr Rgba8 kSlate{122, 142, 168, 255};     // section titles, badges, "unhosted"
inline constexpr Rgba8 kSlateLight{138, 155, 176, 255};
inline constexpr Rgba8 kSage{136, 153, 119, 255};
inline constexpr Rgba8 kPale{170, 204, 170, 255};

// ---- Meaning ---------------------------------------------------------------------
inline constexpr Rgba8 kAccent{204, 0, 0, 255};        // the brand red as a fill or an edge
inline constexpr Rgba8 kAccentText{255, 72, 72, 255};  // the brand red as text: a title, a chosen tab
inline constexpr Rgba8 kDanger{255, 68, 68, 255};      // warnings and refusals
inline constexpr Rgba8 kError{255, 85, 85, 255};
inline constexpr Rgba8 kErrorSoft{255, 119, 119, 255};
inline constexpr Rgba8 kErrorPale{255, 128, 128, 255};
inline constexpr Rgba8 kErrorPink{255, 138, 138, 255};
inline constexpr Rgba8 kRefusal{214, 110, 110, 255};
inline constexpr Rgba8 kRejected{255, 106, 94, 255};
inline constexpr Rgba8 kProblem{230, 100, 70, 255};
inline constexpr Rgba8 kOrange{204, 136, 68, 255};
inline constexpr Rgba8 kOrangeBright{255, 122, 51, 255};
inline constexpr Rgba8 kOrangeSoft{255, 153, 51, 255};
inline constexpr Rgba8 kPeach{255, 170, 102, 255};
inline constexpr Rgba8 kOk{0, 204, 102, 255};
inline constexpr Rgba8 kOkBright{0, 229, 143, 255};
inline constexpr Rgba8 kOkSoft{102, 204, 102, 255};
inline constexpr Rgba8 kOkPale{119, 221, 136, 255};
inline constexpr Rgba8 kInfo{74, 158, 255, 255};
inline constexpr Rgba8 kInfoSoft{102, 168, 255, 255};
inline constexpr Rgba8 kInfoPale{158, 203, 255, 255};
inline constexpr Rgba8 kInfoMist{207, 228, 255, 255};
inline constexpr Rgba8 kSky{102, 204, 255, 255};
inline constexpr Rgba8 kCyan{51, 204, 204, 255};
inline constexpr Rgba8 kWarn{255, 184, 0, 255};
inline constexpr Rgba8 kWarnSoft{255, 176, 48, 255};
inline constexpr Rgba8 kWarnPale{224, 166, 58, 255};
inline constexpr Rgba8 kYellow{255, 221, 51, 255};
inline constexpr Rgba8 kGold{212, 160, 23, 255};
inline constexpr Rgba8 kGoldDim{176, 136, 44, 255};  // a quiet note in the gold family
inline constexpr Rgba8 kOchre{170, 153, 68, 255};
inline constexpr Rgba8 kToolGold{201, 162, 39, 255};
inline constexpr Rgba8 kCopper{184, 115, 51, 255};  // the comms wire; as text only on the bars
inline constexpr Rgba8 kCopperText{200, 128, 64, 255};
inline constexpr Rgba8 kTan{201, 151, 91, 255};
inline constexpr Rgba8 kSand{201, 168, 107, 255};
inline constexpr Rgba8 kCream{232, 217, 160, 255};
inline constexpr Rgba8 kStampText{240, 228, 156, 255};
inline constexpr Rgba8 kViolet{153, 119, 204, 255};
inline constexpr Rgba8 kLavender{238, 238, 255, 255};  // the selection, a client without a colour
inline constexpr Rgba8 kMint{85, 153, 102, 255};
inline constexpr Rgba8 kTeal{85, 153, 170, 255};
inline constexpr Rgba8 kOnApprove{232, 245, 233, 255};
inline constexpr Rgba8 kOnReject{255, 235, 238, 255};
inline constexpr Rgba8 kOnPaused{255, 204, 204, 255};
inline constexpr Rgba8 kUpdateOk{62, 154, 95, 255}, kUpdateOkText{142, 209, 166, 255};
inline constexpr Rgba8 kUpdateOld{180, 121, 26, 255};

// ---- Voice ------------------------------------------------------------------------
inline constexpr Rgba8 kMicPlain{220, 220, 220, 255};
inline constexpr Rgba8 kMicLive{255, 77, 64, 255};
inline constexpr Rgba8 kMicOff{138, 138, 138, 255};
inline constexpr Rgba8 kRecordingDot{255, 45, 45, 255};
inline constexpr Rgba8 kMicGlyph{232, 230, 225, 255};  // the microphone and its level rings; faded by the caller

// ---- Wires, pipes and node states on the board -----------------------------------
inline constexpr std::array<Rgba8, 3> kWireKinds{kCopper, kOkBright, kInfo};  // comms, data, relation
inline constexpr std::array<Rgba8, 3> kWireKindsLit{Rgba8{255, 184, 85, 255}, Rgba8{102, 255, 194, 255},
                                                    Rgba8{158, 203, 255, 255}};
inline constexpr Rgba8 kPulseComms{0, 255, 102, 255}, kPulseRelation{45, 224, 208, 255};
inline constexpr Rgba8 kWireDraft{255, 184, 0, 200};  // the line that follows the pointer while wiring
inline constexpr Rgba8 kPipeLive = kWarn;
inline constexpr Rgba8 kPipeConnected{153, 110, 0, 255};
inline constexpr Rgba8 kPipeDim{68, 51, 0, 255};
inline constexpr Rgba8 kAgent = kAccent;  // agents placed in the stock agent red
inline constexpr Rgba8 kStatusActive = kOk, kStatusWaiting = kInfo;
inline constexpr Rgba8 kStatusDead{136, 68, 0, 255};
inline constexpr Rgba8 kAsleep{136, 140, 155, 255};
inline constexpr Rgba8 kGhostFill{0, 204, 102, 25}, kGhostEdge{0, 204, 102, 80};
inline constexpr Rgba8 kBlockedFill{255, 0, 0, 25}, kBlockedEdge{255, 0, 0, 80};
inline constexpr Rgba8 kMarquee{184, 115, 51, 24};
inline constexpr Rgba8 kCursor{255, 255, 255, 136};  // a terminal's cursor, ui_config.toml's cursor_color
inline constexpr Rgba8 kTextSelection{74, 158, 255, 80};
inline constexpr Rgba8 kHelpItem{102, 119, 136, 255};  // the HELP palette item's tile colour
inline constexpr Rgba8 kBlueprintItem{0, 204, 153, 255};
inline constexpr Rgba8 kPopup{12, 14, 20, 255};  // the tool type pop-up
// Tiles on the board: the grounds of an agent's states, the edges of a tile
// at rest and under the pointer, the small badges and figures on a tile.
inline constexpr Rgba8 kActiveTile{5, 26, 15, 255}, kWaitingTile{8, 18, 34, 255}, kDeadTile{26, 16, 5, 255};
inline constexpr Rgba8 kUnhostedTile{14, 18, 26, 255};
inline constexpr Rgba8 kIdleLight{51, 51, 51, 255}, kUnhostedLight{90, 110, 140, 255}, kDeadGlow{204, 51, 34, 255};
inline constexpr Rgba8 kStatusDeadText{214, 110, 60, 255};  // the DEAD word, over the configurable dead colour
inline constexpr Rgba8 kAgentEdge{42, 42, 42, 255}, kAgentEdgeHover{130, 130, 138, 255};
inline constexpr Rgba8 kContextEdge{26, 42, 58, 255}, kContextEdgeHover{129, 138, 147, 255};
inline constexpr Rgba8 kDatasetEdge{26, 58, 42, 255}, kDatasetEdgeHover{129, 147, 138, 255};
inline constexpr Rgba8 kSelectedEdge{255, 255, 255, 255};
inline constexpr Rgba8 kContextBadge{90, 140, 200, 255}, kDatasetBadge{60, 160, 110, 255};
inline constexpr Rgba8 kCost{106, 192, 138, 255};
inline constexpr Rgba8 kGraphNoKind{102, 102, 102, 255}, kGraphOtherKind{170, 170, 170, 255};
inline constexpr Rgba8 kGraphLoop{204, 68, 204, 255}, kGraphEdge{68, 74, 85, 255};

// ---- Board art: belts, chests, verdicts, shots, the game --------------------------
inline constexpr Rgba8 kBeltGlow{255, 215, 51, 255}, kBeltSpark{255, 247, 176, 255};
inline constexpr Rgba8 kAlarmGlow{255, 42, 42, 255};
inline constexpr Rgba8 kHeat{255, 196, 77, 255}, kFlash{255, 233, 138, 255};
inline constexpr Rgba8 kCrate{201, 151, 91, 255}, kCrateEdge{107, 74, 38, 255}, kCrateSeam{138, 98, 51, 255};
inline constexpr Rgba8 kBadgeFill{58, 44, 20, 255}, kBadgeText{240, 224, 192, 255};
inline constexpr Rgba8 kCoin{255, 215, 94, 255}, kCoinEdge{90, 58, 16, 255}, kCoinMark{58, 40, 8, 255};
inline constexpr Rgba8 kVerdictEdge{26, 20, 8, 255};
inline constexpr Rgba8 kShot{255, 255, 232, 255};
inline constexpr Rgba8 kBug{106, 208, 85, 255}, kBoss{153, 69, 255, 255}, kBossCore{255, 224, 64, 255};
inline constexpr Rgba8 kRespawn{255, 106, 90, 255};

// ---- Tool capabilities -------------------------------------------------------------
inline constexpr Rgba8 kToolNet{61, 154, 232, 255}, kToolInstall{46, 184, 114, 255}, kToolRoot{224, 108, 90, 255};

// ---- Terminals: the 16 colours of the ANSI palette (programs choose these; the
// contrast promise does not cover them) ---------------------------------------------
inline constexpr std::array<Rgba8, 16> kAnsi{
    Rgba8{64, 64, 68, 255},    Rgba8{204, 0, 0, 255},     Rgba8{0, 204, 102, 255},  Rgba8{255, 170, 0, 255},
    Rgba8{74, 158, 255, 255},  Rgba8{153, 69, 255, 255},  Rgba8{0, 204, 204, 255},  Rgba8{176, 176, 176, 255},
    Rgba8{80, 80, 80, 255},    Rgba8{255, 51, 51, 255},   Rgba8{51, 255, 136, 255}, Rgba8{255, 221, 51, 255},
    Rgba8{102, 187, 255, 255}, Rgba8{204, 119, 255, 255}, Rgba8{51, 255, 255, 255}, Rgba8{255, 255, 255, 255}};

// ---- Presence: one colour per connected client, picked by its id -------------------
inline constexpr std::array<Rgba8, 8> kClients{
    Rgba8{255, 59, 48, 255},   Rgba8{0, 229, 143, 255}, Rgba8{74, 158, 255, 255}, Rgba8{255, 184, 0, 255}, kCopperText,
    Rgba8{170, 110, 255, 255}, Rgba8{0, 204, 204, 255}, Rgba8{238, 238, 255, 255}};

// ---- The readability promise -------------------------------------------------------
// Every colour text is drawn in on the client's surfaces...
inline constexpr std::array kTextColours{
    kTextWhite,    kTextBright, kText,         kTextSoft,    kTextSecondary,  kTextMuted,
    kTextCool,     kTileName,   kSlate,        kSlateLight,  kSage,           kPale,
    kAccentText,   kDanger,     kError,        kErrorSoft,   kErrorPale,      kErrorPink,
    kRefusal,      kRejected,   kProblem,      kOrange,      kOrangeBright,   kOrangeSoft,
    kPeach,        kOk,         kOkBright,     kOkSoft,      kOkPale,         kInfo,
    kInfoSoft,     kInfoPale,   kInfoMist,     kSky,         kCyan,           kWarn,
    kWarnSoft,     kWarnPale,   kYellow,       kGold,        kGoldDim,        kOchre,
    kToolGold,     kCopperText, kTan,          kSand,        kCream,          kStampText,
    kViolet,       kLavender,   kMint,         kTeal,        kUpdateOkText,   kMicPlain,
    kMicLive,      kMicOff,     kTextDisabled, kAsleep,      kStatusDeadText, kContextBadge,
    kDatasetBadge, kCost,       kToolNet,      kToolInstall, kToolRoot,       kRespawn,
    kClients[0],   kClients[1], kClients[2],   kClients[3],  kClients[4],     kClients[5],
    kClients[6],   kClients[7]};
// ...and those surfaces (translucent ones over the board's floor).
inline constexpr std::array kTextSurfaces{kCanvas,      kCanvasVeil,        kPanel,      kHeader,       kHeaderVeil,
                                          kTile,        kTileHover,         kTilePicked, kTileSelected, kTrayHeader,
                                          kSurface,     kSurfaceVeil,       kCard,       kSlot,         kPopup,
                                          kButtonAlt,   kGameGround,        kButton,     kLabelBack,    kLabelBackSolid,
                                          kNoteBack,    kTerminalIndexZero, kActiveTile, kWaitingTile,  kDeadTile,
                                          kUnhostedTile};

// Texts drawn on a fill of their own.
struct TextOnFill {
  std::string_view what;
  Rgba8 text, fill;
};
inline constexpr std::array kTextOnFill{
    TextOnFill{"button on a control", kText, kControl},
    TextOnFill{"the chosen view toggle", kTextWhite, kAccent},
    TextOnFill{"approve", kOnApprove, kApproveFill},
    TextOnFill{"reject", kOnReject, kRejectFill},
    TextOnFill{"resume a paused trigger", kOnPaused, kPausedFill},
    TextOnFill{"run a script", kTextBright, kRunFill},
    TextOnFill{"start the local engine", kTextWhite, kLaunchFill},
    TextOnFill{"jammed", kYellow, kWarnBack},
    TextOnFill{"jammed detail", kCream, kWarnBack},
    TextOnFill{"fire now (timer)", kCanvas, kYellow},
    TextOnFill{"fire now (fetch)", kCanvas, kCyan},
    TextOnFill{"fire now (webhook)", kCanvas, kSky},
    TextOnFill{"chest slot count", kBadgeText, kBadgeFill},
    TextOnFill{"alarm mark", kCoinMark, kBeltGlow},
    TextOnFill{"held slot", kTextBright, kSlotHeld},
    TextOnFill{"picked slot", kTextBright, kSlotPicked},
    TextOnFill{"comms in the wire legend", kCopper, kHeader},
    TextOnFill{"comms in the wire inspector", kCopper, kPanel},
};

// ---- The toolkit's own widgets: fields, buttons, lists, tabs, scroll bars ---------
// The look the widget toolkit starts with, named here so that it is the
// theme's too. Where white text or the disabled-text grey (field hints) fell
// under 4.5:1 on a fill, the fill was darkened keeping its hue (buttons and
// rows under the pointer or held, fields under the pointer or edited) and the
// grey raised; the resting field and button fills, which the windowed checks
// find fields and buttons by, are the toolkit's.
struct ToolkitColours {
  Rgba8 text, text_disabled, window, child, popup, border, border_shadow;
  Rgba8 field, field_hovered, field_active;
  Rgba8 title, title_active, title_collapsed, menu_bar;
  Rgba8 scroll_track, scroll_thumb, scroll_thumb_hovered, scroll_thumb_active;
  Rgba8 check_mark, slider, slider_active;
  Rgba8 button, button_hovered, button_active;
  Rgba8 row, row_hovered, row_active;  // list rows, selectables, tree headers
  Rgba8 separator, separator_hovered, separator_active;
  Rgba8 grip, grip_hovered, grip_active;
  Rgba8 tab, tab_hovered, tab_active, tab_unfocused, tab_unfocused_active;
  Rgba8 plot, plot_hovered, histogram, histogram_hovered;
  Rgba8 table_header, table_border_strong, table_border_light, table_row, table_row_alt;
  Rgba8 text_selected, drop_target, nav, nav_windowing, nav_dim, modal_dim;
};
inline constexpr ToolkitColours kToolkit{.text = kTextWhite,
                                         .text_disabled = kTextDisabled,
                                         .window = {15, 15, 15, 240},
                                         .child = {0, 0, 0, 0},
                                         .popup = {20, 20, 20, 240},
                                         .border = {110, 110, 128, 128},
                                         .border_shadow = {0, 0, 0, 0},
                                         .field = {41, 74, 122, 138},
                                         .field_hovered = {41, 93, 155, 102},
                                         .field_active = {30, 67, 112, 171},
                                         .title = {10, 10, 10, 255},
                                         .title_active = {41, 74, 122, 255},
                                         .title_collapsed = {0, 0, 0, 130},
                                         .menu_bar = {36, 36, 36, 255},
                                         .scroll_track = {5, 5, 5, 135},
                                         .scroll_thumb = {79, 79, 79, 255},
                                         .scroll_thumb_hovered = {105, 105, 105, 255},
                                         .scroll_thumb_active = {130, 130, 130, 255},
                                         .check_mark = {66, 150, 250, 255},
                                         .slider = {61, 133, 224, 255},
                                         .slider_active = {66, 150, 250, 255},
                                         .button = {66, 150, 250, 102},
                                         .button_hovered = {52, 118, 197, 255},
                                         .button_active = {13, 117, 217, 255},
                                         .row = {66, 150, 250, 79},
                                         .row_hovered = {62, 141, 235, 204},
                                         .row_active = {52, 118, 197, 255},
                                         .separator = {110, 110, 128, 128},
                                         .separator_hovered = {26, 102, 191, 199},
                                         .separator_active = {26, 102, 191, 255},
                                         .grip = {66, 150, 250, 51},
                                         .grip_hovered = {66, 150, 250, 171},
                                         .grip_active = {66, 150, 250, 242},
                                         .tab = {46, 89, 148, 220},
                                         .tab_hovered = {62, 141, 235, 204},
                                         .tab_active = {51, 105, 173, 255},
                                         .tab_unfocused = {17, 26, 38, 248},
                                         .tab_unfocused_active = {35, 67, 108, 255},
                                         .plot = {156, 156, 156, 255},
                                         .plot_hovered = {255, 110, 89, 255},
                                         .histogram = {230, 179, 0, 255},
                                         .histogram_hovered = {255, 153, 0, 255},
                                         .table_header = {48, 48, 51, 255},
                                         .table_border_strong = {79, 79, 89, 255},
                                         .table_border_light = {59, 59, 64, 255},
                                         .table_row = {0, 0, 0, 0},
                                         .table_row_alt = {255, 255, 255, 15},
                                         .text_selected = {66, 150, 250, 89},
                                         .drop_target = {255, 255, 0, 230},
                                         .nav = {66, 150, 250, 255},
                                         .nav_windowing = {255, 255, 255, 179},
                                         .nav_dim = {204, 204, 204, 51},
                                         .modal_dim = {204, 204, 204, 89}};

// The toolkit's text on the fills it draws it on (a fill over any of the
// text surfaces above, as the widgets sit in the client's windows).
inline constexpr std::array kToolkitGrounds{
    TextOnFill{"window", kToolkit.text, kToolkit.window},
    TextOnFill{"pop-up", kToolkit.text, kToolkit.popup},
    TextOnFill{"field", kToolkit.text, kToolkit.field},
    TextOnFill{"field under the pointer", kToolkit.text, kToolkit.field_hovered},
    TextOnFill{"field being edited", kToolkit.text, kToolkit.field_active},
    TextOnFill{"button", kToolkit.text, kToolkit.button},
    TextOnFill{"button under the pointer", kToolkit.text, kToolkit.button_hovered},
    TextOnFill{"button held", kToolkit.text, kToolkit.button_active},
    TextOnFill{"row", kToolkit.text, kToolkit.row},
    TextOnFill{"row under the pointer", kToolkit.text, kToolkit.row_hovered},
    TextOnFill{"row held", kToolkit.text, kToolkit.row_active},
    TextOnFill{"tab", kToolkit.text, kToolkit.tab},
    TextOnFill{"tab under the pointer", kToolkit.text, kToolkit.tab_hovered},
    TextOnFill{"chosen tab", kToolkit.text, kToolkit.tab_active},
    TextOnFill{"title bar", kToolkit.text, kToolkit.title_active},
    TextOnFill{"selected text", kToolkit.text, kToolkit.text_selected},
    TextOnFill{"table header", kToolkit.text, kToolkit.table_header},
    TextOnFill{"disabled text on a window", kToolkit.text_disabled, kToolkit.window},
    TextOnFill{"disabled text on a pop-up", kToolkit.text_disabled, kToolkit.popup},
    TextOnFill{"a field's hint", kToolkit.text_disabled, kToolkit.field},
    TextOnFill{"a field's hint under the pointer", kToolkit.text_disabled, kToolkit.field_hovered},
    TextOnFill{"a field's hint while edited", kToolkit.text_disabled, kToolkit.field_active},
};

// A role at another opacity (a fade, a pulse): the hue stays the theme's.
constexpr Rgba8 with_alpha(Rgba8 c, uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }

// A colour as the three channels node records and ui_config.toml keep.
constexpr std::array<uint8_t, 3> rgb(Rgba8 c) { return {c.r, c.g, c.b}; }
constexpr std::array<uint8_t, 4> rgba(Rgba8 c) { return {c.r, c.g, c.b, c.a}; }

// The smallest text the client draws, in points at a scale of 1.
inline constexpr float kMinTextPoints = 11.0f;

}  // namespace theme
}  // namespace vumo::gui::common

namespace vumo::gui {
namespace theme = common::theme;
}  // namespace vumo::gui
