// The MQTT publisher's texts shown to the user (the settings dialog's status
// line and the tray icon's tooltip), in UTF-8.  The ellipsis is the one
// character "…" (U+2026).
#pragma once

namespace btthermo::mqtt {

// Every status text begins with this, so it reads on its own in a tooltip.
inline constexpr const char* kStatusPrefix = "MQTT: ";

inline constexpr const char* kStatusConnecting = "MQTT: подключение…";
inline constexpr const char* kStatusConnected = "MQTT: подключено";

// The settings, checked before any connection is tried.
inline constexpr const char* kStatusNoHost = "MQTT: не указан адрес сервера";
inline constexpr const char* kStatusBadPort = "MQTT: порт должен быть от 1 до 65535";

// A connection that failed or ended: kStatusPrefix, then the system's or
// the library's text (in English where the system speaks English).
// A connection the broker refused (CONNACK code 1..5): kStatusRefused, then
// the reason; the publisher waits for new settings.
inline constexpr const char* kStatusRefused = "MQTT: сервер отказал: ";
inline constexpr const char* kRefusedProtocolVersion = "неподдерживаемая версия протокола";
inline constexpr const char* kRefusedClientId = "недопустимый идентификатор клиента";
inline constexpr const char* kRefusedUnavailable = "сервер недоступен";
inline constexpr const char* kRefusedCredentials = "неверное имя пользователя или пароль";
inline constexpr const char* kRefusedOther = "код ";

// The Home Assistant sensor's name when none is given: kSensorNameBegin,
// the port and a space ("COM3 "), kSensorNameOpen, the computer's name,
// kSensorNameEnd.
inline constexpr const char* kSensorNameBegin = "Температура ";
inline constexpr const char* kSensorNameOpen = "(";
inline constexpr const char* kSensorNameEnd = ")";

}  // namespace btthermo::mqtt
