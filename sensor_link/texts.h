// The sensor link's user-visible texts, in one place.
#pragma once

#include <chrono>
#include <string>

namespace btthermo {

// Status texts shown in the status label.
inline constexpr const char* kStatusPortOpened = "Порт открыт";
inline constexpr const char* kStatusConnected = "Соединение установлено";
// The port is open but the sensor has sent nothing for kSilenceLimit.
inline constexpr const char* kStatusNoData = "Нет данных от датчика";

// "Подключение к COM3…": an open of that port is taking its time.
std::string ConnectingText(const std::string& portName);

// "Последнее показание в 14:03:27", the time in the local time zone.
std::string LastReadingHint(std::chrono::system_clock::time_point time);

}  // namespace btthermo
