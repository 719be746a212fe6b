// The bridge's user-visible texts, in one place: what its configuration
// checks say, and the lines of its log that are its own (the sensors'
// stages, alarms and failures are the window's texts, told by the
// session).
#pragma once

namespace btthermo::bridge {

// ---- The configuration: "FILE:LINE: what is wrong" ----
inline constexpr const char* kConfigUnreadable = "файл не читается";
inline constexpr const char* kConfigBadLine = "ожидается «ключ=значение» или «[раздел]»";
inline constexpr const char* kConfigUnknownSection = "неизвестный раздел";
// The text stops at "in line", so it is complete only with the number of the earlier line put
// after it; kConfigDuplicateKey ends the same way.
inline constexpr const char* kConfigDuplicateSection = "раздел уже был в строке";
inline constexpr const char* kConfigKeyOutsideSection = "ключ вне раздела";
inline constexpr const char* kConfigUnknownKey = "неизвестный ключ";
inline constexpr const char* kConfigDuplicateKey = "ключ уже был в строке";
inline constexpr const char* kConfigBadNumber = "не целое число";
// Separate from kConfigBadNumber because the remedy differs: port=70000 is a whole number, but it
// lies outside 1..65535.
inline constexpr const char* kConfigOutOfRange = "вне диапазона";
inline constexpr const char* kConfigBadFlag = "ожидается 1 или 0";
inline constexpr const char* kConfigEmptyValue = "пустое значение";
// NAME in [sensor NAME] becomes a folder under the state folder, so a separator such as / in it
// would change the path.
inline constexpr const char* kConfigBadSensorName =
    "имя датчика не годится для папки: без / \\ : * ? \" < > |, без точек и пробелов по краям";
// The id goes into MQTT topics, where / splits levels and + and # are wildcards.
inline constexpr const char* kConfigBadBridgeId = "id: только строчные латинские буквы, цифры и _";
inline constexpr const char* kConfigBadPrefix = "prefix: недопустимый префикс MQTT";
inline constexpr const char* kConfigBadAddress =
    "не адрес Bluetooth (шесть пар шестнадцатеричных цифр через двоеточие)";
inline constexpr const char* kConfigNoPort = "у датчика нет port= (или bluetooth=)";
inline constexpr const char* kConfigPortAndBluetooth =
    "у датчика и port=, и bluetooth=: нужно одно";
inline constexpr const char* kConfigBadPort = "port: путь к устройству (/dev/…) или имя COMn";
// Ends at "sensor": the name of the sensor that already has the port has to follow.
inline constexpr const char* kConfigSamePort = "этот порт уже у датчика";
inline constexpr const char* kConfigLimitsOrder = "upper_limit должна быть выше lower_limit";
// The two literals join into one string; the space before the first closing quote keeps the last
// word apart from LoadCredential.
inline constexpr const char* kConfigPasswordInFile =
    "пароль в файле конфигурации не принимается: укажите password_file= или "
    "LoadCredential=mqtt-password";
inline constexpr const char* kConfigPasswordFileUnreadable = "файл пароля не читается";
inline constexpr const char* kConfigPasswordFileOpen =
    "файл пароля доступен на чтение группе или остальным: нужны права 0600 или 0400";
inline constexpr const char* kConfigPasswordFileRelative = "password_file: нужен полный путь";

// ---- --check: what would run ----
inline constexpr const char* kCheckBridge = "мост";
inline constexpr const char* kCheckNoMqtt = "MQTT: не настроен";
inline constexpr const char* kCheckPasswordCredential = "пароль: из LoadCredential";
// Unlike the LoadCredential text above, this one ends at "from" and needs the password's source
// after it.
inline constexpr const char* kCheckPasswordFile = "пароль: из";
inline constexpr const char* kCheckNoPassword = "без пароля";
inline constexpr const char* kCheckSensor = "датчик";
inline constexpr const char* kCheckStore = "хранилище";
inline constexpr const char* kCheckNoSensors = "ни одного датчика";
// main prints this straight after DescribeConfig's text with nothing between, so that text has to
// end its own last line.
inline constexpr const char* kCheckOk = "конфигурация в порядке";

// ---- The log's own lines ----
inline constexpr const char* kLogStarted = "запущен";
inline constexpr const char* kLogStopped = "остановлен";
inline constexpr const char* kLogRestarted = "перезапущен с новыми настройками";
// main logs this before it calls Reconfigure, so it stands ahead of whatever the restart itself
// logs.
inline constexpr const char* kLogReloaded = "конфигурация перечитана";
// Follows the errors found in the new file; Reconfigure is not called then, so the running
// sessions are left alone.
inline constexpr const char* kLogReloadRefused = "новая конфигурация не принята, работает прежняя";
// Has no line end of its own, since LogLine adds one; main then exits with kExitConfig.
inline constexpr const char* kUsage =
    "Использование: btthermo-bridge [--config ФАЙЛ] [--state ПАПКА] [--check]";

}  // namespace btthermo::bridge
