// The texts of the sensor link's own: a Bluetooth transport's failures,
// which take the place of the system's texts for a serial line's.  The
// stages' texts are the session's (session/texts.h).
#pragma once

namespace btthermo {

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

}  // namespace btthermo
