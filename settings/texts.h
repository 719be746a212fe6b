// The settings' texts shown to the user, in UTF-8.  The ellipsis is the one
// character "…" (U+2026).
#pragma once

#include "sensor_link/texts.h"  // kBluetoothServiceGone

namespace btthermo::settings {

// The main window's context menu (and, on Windows, its system menu).
inline constexpr const char* kMenuSettings = "Настройки…";
// Linux only (kBluetoothDialogOffered): the paired Bluetooth sensors' dialog.
inline constexpr const char* kMenuBluetooth = "Bluetooth-датчик…";

// The settings dialog.
inline constexpr const char* kDialogTitle = "Настройки";
inline constexpr const char* kUpperLimit = "Верхняя граница, °C";
inline constexpr const char* kLowerLimit = "Нижняя граница, °C";
inline constexpr const char* kSilenceAlarm = "Тревога, если нет данных дольше, мин";
inline constexpr const char* kReminder = "Напоминать, пока тревога длится, каждые, мин";
inline constexpr const char* kKeepDays = "Хранить все показания, дней";
inline constexpr const char* kTrayIcon = "Показывать значок в области уведомлений";
inline constexpr const char* kMinimizeToTray = "Сворачивать в значок";
inline constexpr const char* kAutostart = "Запускать вместе с системой";
inline constexpr const char* kStartMinimized = "Запускать свёрнутым";
// Its MQTT group.
inline constexpr const char* kMqttGroup = "MQTT";
inline constexpr const char* kMqttEnabled = "Публиковать по MQTT";
inline constexpr const char* kMqttHost = "Сервер";
inline constexpr const char* kMqttPort = "Порт";
inline constexpr const char* kMqttUser = "Имя пользователя";
inline constexpr const char* kMqttPassword = "Пароль";
inline constexpr const char* kMqttSensorName = "Имя датчика";
inline constexpr const char* kMqttPrefix = "Префикс Home Assistant";
inline constexpr const char* kMqttTls = "Использовать TLS";
// Where the password is kept (TPasswordPlace).
inline constexpr const char* kPasswordInSecretService = "Пароль хранится в связке ключей";
inline constexpr const char* kPasswordInPrivateFile =
    "Пароль хранится в файле настроек, доступном только вам";
inline constexpr const char* kPasswordWithDpapi = "Пароль защищён Windows (DPAPI)";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "Отмена";

// The Bluetooth sensor's dialog (bluetooth_dialog.h); its buttons OK and
// Отмена are kOk and kCancel.
inline constexpr const char* kBluetoothTitle = "Bluetooth-датчик";
// Beside a device's row while it is connected.
inline constexpr const char* kBluetoothConnected = "подключено";
inline constexpr const char* kBluetoothPort = "Порт:";
inline constexpr const char* kBluetoothUnassign = "Отвязать";
inline constexpr const char* kBluetoothNoDevices =
    "Нет сопряжённых устройств с последовательным портом. Выполните сопряжение датчика в "
    "настройках Bluetooth (или в bluetoothctl: pair, trust).";
// While no Bluetooth service answers: sensor_link's kBluetoothServiceGone.

// Why the dialog refuses a field, shown beside it.
inline constexpr const char* kNeedDegrees = "Введите целое число от 0 до 255";
inline constexpr const char* kUpperAboveLower = "Верхняя граница должна быть выше нижней";
inline constexpr const char* kNeedMinutes = "Введите целое число от 1 до 1440";
inline constexpr const char* kNeedKeepDays = "Введите целое число от 1 до 366";
inline constexpr const char* kNeedMqttPort = "Введите целое число от 1 до 65535";
inline constexpr const char* kNeedMqttHost = "Введите имя или адрес сервера";
inline constexpr const char* kNeedMqttPrefix = "Нужен префикс без «+», «#» и пустых уровней";

// The label of the password's item in the Secret Service.
inline constexpr const char* kSecretLabel = "btthermo: пароль MQTT";

// The modal error box of a setting that could not be saved (the text is
// the system's error text).
inline constexpr const char* kSaveErrorTitle = "Настройки не сохранены";

// The autostart entry's comment (autostart_posix.cpp).
inline constexpr const char* kAutostartComment = "Температура датчика";

}  // namespace btthermo::settings
