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

// A connection that failed or ended, by its reason (TFailure::TReason).
inline constexpr const char* kStatusNoAnswer = "MQTT: сервер не отвечает";
inline constexpr const char* kStatusHostNotFound = "MQTT: сервер не найден: ";  // the host follows
inline constexpr const char* kStatusConnectionRefused = "MQTT: сервер отклонил подключение";
inline constexpr const char* kStatusConnectionLost = "MQTT: соединение разорвано";
inline constexpr const char* kStatusUntrustedCertificate =
    "MQTT: сертификат сервера не заслуживает доверия";
inline constexpr const char* kStatusHostNameMismatch =
    "MQTT: сертификат выдан для другого имени сервера";
inline constexpr const char* kStatusTlsError = "MQTT: ошибка TLS: ";  // the detail follows
inline constexpr const char* kStatusPacketTooLarge = "MQTT: слишком большой пакет от сервера";
inline constexpr const char* kStatusMalformed = "MQTT: сервер нарушил протокол MQTT";
inline constexpr const char* kStatusNoTls = "MQTT: TLS в этой версии программы недоступен";
inline constexpr const char* kStatusUnsendable = "MQTT: сообщение нельзя передать по MQTT";
inline constexpr const char* kStatusSubscriptionRefused = "MQTT: сервер отказал в подписке";
// Any other failure: kStatusPrefix, then the system's or the library's text
// (in English where the system speaks English).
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
