#include "settings_dialog.h"

#include <cctype>
#include <string_view>

#include "texts.h"

namespace btthermo::settings {

namespace {

std::string Trimmed(const std::string& text) {
  std::string_view view = text;
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) {
    view.remove_prefix(1);
  }
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) {
    view.remove_suffix(1);
  }
  return std::string(view);
}

// A host name or address: something, with no blank inside.
bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

TDialogContext SystemDialogContext() {
  TDialogContext context;
  context.ComputerName = ComputerName();
  context.PasswordPlace = SystemPasswordPlace();
  return context;
}

const char* PasswordPlaceText(TPasswordPlace place) {
  switch (place) {
    case TPasswordPlace::SecretService:
      return kPasswordInSecretService;
    case TPasswordPlace::PrivateFile:
      return kPasswordInPrivateFile;
    case TPasswordPlace::Dpapi:
      return kPasswordWithDpapi;
  }
  return kPasswordInPrivateFile;
}

TDialogFields FieldsFor(const TSettings& settings, const std::string& computerName) {
  const auto text = [](const std::optional<int>& value) {
    return value ? std::to_string(*value) : std::string();
  };
  TDialogFields fields;
  fields.UpperOn = settings.UpperLimit.has_value();
  fields.Upper = text(settings.UpperLimit);
  fields.LowerOn = settings.LowerLimit.has_value();
  fields.Lower = text(settings.LowerLimit);
  fields.SilenceOn = settings.SilenceMinutes.has_value();
  fields.Silence = text(settings.SilenceMinutes);
  fields.KeepDays = std::to_string(settings.KeepDays);
  fields.TrayIcon = settings.TrayIcon;
  fields.MinimizeToTray = settings.MinimizeToTray;
  fields.Autostart = settings.Autostart;
  fields.StartMinimized = settings.StartMinimized;
  fields.MqttEnabled = settings.MqttEnabled;
  fields.MqttHost = settings.MqttHost;
  fields.MqttPort = std::to_string(settings.MqttPort);
  fields.MqttUser = settings.MqttUser;
  fields.MqttPassword = settings.MqttPassword;
  fields.MqttSensorName = SensorName(settings, computerName);
  fields.MqttPrefix = settings.MqttPrefix;
  fields.MqttTls = kMqttTlsOffered && settings.MqttTls;
  return fields;
}

TDialogResult CheckFields(const TDialogFields& fields, const TSettings& current,
                          const std::string& computerName) {
  TDialogResult result;
  TSettings chosen = current;
  const auto field = [](bool on, const std::string& text, int lowest, int highest,
                        const char* reason, std::optional<int>& value, std::string& error) {
    value.reset();
    if (!on) return;
    value = ParseWholeNumber(text, lowest, highest);
    if (!value) error = reason;
  };
  field(fields.UpperOn, fields.Upper, kLowestDegrees, kHighestDegrees, kNeedDegrees,
        chosen.UpperLimit, result.Errors.Upper);
  field(fields.LowerOn, fields.Lower, kLowestDegrees, kHighestDegrees, kNeedDegrees,
        chosen.LowerLimit, result.Errors.Lower);
  field(fields.SilenceOn, fields.Silence, kFewestMinutes, kMostMinutes, kNeedMinutes,
        chosen.SilenceMinutes, result.Errors.Silence);
  if (const auto days = ParseWholeNumber(fields.KeepDays, kFewestKeepDays, kMostKeepDays)) {
    chosen.KeepDays = *days;
  } else {
    result.Errors.KeepDays = kNeedKeepDays;
  }
  if (chosen.UpperLimit && chosen.LowerLimit && *chosen.UpperLimit <= *chosen.LowerLimit) {
    result.Errors.Upper = kUpperAboveLower;
  }
  chosen.TrayIcon = fields.TrayIcon;
  chosen.MinimizeToTray = fields.MinimizeToTray;
  chosen.Autostart = fields.Autostart;
  chosen.StartMinimized = fields.StartMinimized;

  // MQTT: checked while publishing is on; otherwise whatever is valid is
  // kept for the next time it is turned on.
  const bool publishing = fields.MqttEnabled;
  chosen.MqttEnabled = publishing;
  const std::string host = Trimmed(fields.MqttHost);
  if (ValidHost(host) || (host.empty() && !publishing)) {
    chosen.MqttHost = host;
  } else if (publishing) {
    result.Errors.MqttHost = kNeedMqttHost;
  }
  if (const auto port = ParseWholeNumber(fields.MqttPort, kLowestMqttPort, kHighestMqttPort)) {
    chosen.MqttPort = *port;
  } else if (publishing) {
    result.Errors.MqttPort = kNeedMqttPort;
  }
  const std::string prefix = Trimmed(fields.MqttPrefix);
  if (mqtt::UsablePrefix(prefix)) {
    chosen.MqttPrefix = prefix;
  } else if (publishing) {
    result.Errors.MqttPrefix = kNeedMqttPrefix;
  }
  chosen.MqttUser = fields.MqttUser;
  chosen.MqttPassword = fields.MqttPassword;
  const std::string name = Trimmed(fields.MqttSensorName);
  chosen.MqttSensorName =
      name == mqtt::DefaultSensorName(current.Port, computerName) ? std::string() : name;
  chosen.MqttTls = kMqttTlsOffered && fields.MqttTls;
  KeepTrimmed(chosen);  // what came from `current` too

  if (!result.Errors.Any()) result.Settings = chosen;
  return result;
}

}  // namespace btthermo::settings
