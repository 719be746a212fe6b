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

bool TFieldErrors::Any() const {
  for (const TNumberRowDescription& row : kNumberRows) {
    if (!(this->*row.Error).empty()) return true;
  }
  return !MqttHost.empty() || !MqttPort.empty() || !MqttPrefix.empty();
}

TDialogContext SystemDialogContext() {
  TDialogContext context;
  context.ComputerName = ComputerName();
  context.PasswordPlace = SystemPasswordPlace();
  return context;
}

const char* PasswordPlaceText(TPasswordPlace place) {
  switch (place) {
    case TPasswordPlace::kSecretService:
      return kPasswordInSecretService;
    case TPasswordPlace::kPrivateFile:
      return kPasswordInPrivateFile;
    case TPasswordPlace::kDpapi:
      return kPasswordWithDpapi;
  }
  return kPasswordInPrivateFile;
}

TDialogFields FieldsFor(const TSettings& settings, const std::string& computerName) {
  const auto text = [](const std::optional<int>& value) {
    return value ? std::to_string(*value) : std::string();
  };
  TDialogFields fields;
  for (const TNumberRowDescription& row : kNumberRows) {
    if (row.HasCheckBox()) {
      fields.*row.On = (settings.*row.Optional).has_value();
      fields.*row.Value = text(settings.*row.Optional);
    } else {
      fields.*row.Value = std::to_string(settings.*row.Number);
    }
  }
  for (const TCheckRowDescription& row : kCheckRows) fields.*row.On = settings.*row.Setting;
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
  for (const TNumberRowDescription& row : kNumberRows) {
    const std::optional<int> value = ParseWholeNumber(fields.*row.Value, row.Lowest, row.Highest);
    if (row.HasCheckBox()) {
      std::optional<int>& setting = chosen.*row.Optional;
      setting.reset();
      if (!(fields.*row.On)) continue;
      setting = value;
    } else if (value) {
      chosen.*row.Number = *value;
    }
    if (!value) result.Errors.*row.Error = row.Reason;
  }
  if (chosen.UpperLimit && chosen.LowerLimit && *chosen.UpperLimit <= *chosen.LowerLimit) {
    result.Errors.Upper = kUpperAboveLower;
  }
  for (const TCheckRowDescription& row : kCheckRows) chosen.*row.Setting = fields.*row.On;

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
