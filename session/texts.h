// The session's texts shown to the user, in UTF-8: the link's status and the
// value's tooltip.  The ellipsis is the one character "…" (U+2026).
#pragma once

#include <chrono>
#include <string>

#include "sensor_link/link_status.h"

namespace btthermo::session {

// The status line: the link's stages (TLinkStage).  A failure shows the
// system's error text as the serial service gives it.
inline constexpr const char* kStatusPortOpened = "Порт открыт";
inline constexpr const char* kStatusConnected = "Соединение установлено";
// The port is open but the sensor has sent nothing for kSilenceLimit.
inline constexpr const char* kStatusNoData = "Нет данных от датчика";
// An open of the port is taking its time: kConnectingBefore, the port's
// name, kConnectingAfter ("Подключение к COM3…").
inline constexpr const char* kConnectingBefore = "Подключение к ";
inline constexpr const char* kConnectingAfter = "…";

// The value's tooltip: kLastReadingBefore, then the reading's local time
// ("Последнее показание в 14:03:27").
inline constexpr const char* kLastReadingBefore = "Последнее показание в ";

// What the status line shows for one of the link's stages.
std::string StatusText(const TLinkStatus& status);

// "Подключение к COM3…".
std::string ConnectingText(const std::string& portName);

// "Последнее показание в 14:03:27", the time in the local time zone.
std::string LastReadingHint(std::chrono::system_clock::time_point time);

}  // namespace btthermo::session
