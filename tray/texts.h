// The tray icon's texts, in UTF-8.  Its menu shares "История…" and
// "Настройки…" with the window's context menu (history/texts.h,
// settings/texts.h).
#pragma once

namespace btthermo::tray {

inline constexpr const char* kMenuShowWindow = "Показать окно";
inline constexpr const char* kMenuExit = "Выход";
// Between the tooltip's parts: "23 °C · COM3 · 14:03:27".
inline constexpr const char* kTooltipSeparator = " · ";
// The tooltip's first part before any reading arrived.
inline constexpr const char* kTooltipNoValue = "btthermo";
// The icon's digits before any reading arrived.
inline constexpr const char* kIconNoValue = "--";

}  // namespace btthermo::tray
