#include "settings_dialog.h"

#include "texts.h"

namespace btthermo::settings {

TDialogFields FieldsFor(const TSettings& settings) {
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
  return fields;
}

TDialogResult CheckFields(const TDialogFields& fields, const TSettings& current) {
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
  if (!result.Errors.Any()) result.Settings = chosen;
  return result;
}

}  // namespace btthermo::settings
