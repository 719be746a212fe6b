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

// Why a paired Bluetooth sensor's port did not open, shown where a serial
// line shows the system's text for its failure.
// The sensor did not answer the connection (a page time-out).
inline constexpr const char* kBluetoothNoAnswer =
    "Датчик не отвечает: он выключен или вне досягаемости";
// The sensor offers no serial port service.
inline constexpr const char* kBluetoothNoSerialPort =
    "Датчик не предоставляет последовательный порт";
// Another program holds the serial port profile with the Bluetooth service.
inline constexpr const char* kBluetoothProfileTaken =
    "Последовательный порт Bluetooth занят другой программой";
// No paired device has the sensor's address.
inline constexpr const char* kBluetoothNotPaired = "Датчик не сопряжён";
// Nobody owns the Bluetooth service's name on the system bus.
inline constexpr const char* kBluetoothServiceGone = "Служба Bluetooth не отвечает";

// "Подключение к COM3…": an open of that port is taking its time.
std::string ConnectingText(const std::string& portName);

// "Последнее показание в 14:03:27", the time in the local time zone.
std::string LastReadingHint(std::chrono::system_clock::time_point time);

}  // namespace btthermo
