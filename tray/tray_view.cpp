#include "tray/tray_view.h"

#include "alarms/alarm_monitor.h"
#include "history/local_time.h"
#include "history/texts.h"
#include "settings/texts.h"
#include "tray/texts.h"

namespace btthermo::tray {

TTrayView TrayView(const TTrayState& state) {
  TTrayView view;
  view.icon.text = state.celsius ? std::to_string(*state.celsius) : kIconNoValue;
  view.icon.color = state.alarmed                     ? alarms::kAlarmColor
                    : (state.stale || !state.celsius) ? kIconStaleText
                                                      : kIconText;
  view.tooltip = state.celsius ? alarms::CelsiusText(*state.celsius) : kTooltipNoValue;
  if (!state.port.empty()) view.tooltip += kTooltipSeparator + state.port;
  if (state.celsius && state.arrived) {
    view.tooltip += kTooltipSeparator + history::ClockText(*state.arrived);
  }
  if (!state.mqttStatus.empty()) view.tooltip += "\n" + state.mqttStatus;
  return view;
}

std::vector<TTrayMenuItem> TrayMenu() {
  return {{kMenuShowWindow, TTrayCommand::kShowWindow},
          {history::kMenuHistory, TTrayCommand::kHistory},
          {settings::kMenuSettings, TTrayCommand::kSettings},
          {"", TTrayCommand::kNone},
          {kMenuExit, TTrayCommand::kExit}};
}

bool TrayShown(const settings::TSettings& settings, bool trayAvailable) {
  return settings.TrayIcon && trayAvailable;
}

bool HidesOnMinimize(const settings::TSettings& settings, bool trayAvailable) {
  return TrayShown(settings, trayAvailable) && settings.MinimizeToTray;
}

TStartShow StartShow(bool startMinimized, bool trayShown) {
  if (!startMinimized) return TStartShow::kNormal;
  return trayShown ? TStartShow::kHidden : TStartShow::kMinimized;
}

TClickAction ClickAction(bool windowVisible, bool windowMinimized) {
  return windowVisible && !windowMinimized ? TClickAction::kHide : TClickAction::kShow;
}

std::optional<TClickAction> TTrayClicks::Press(TIconPress press, bool windowVisible,
                                               bool windowMinimized) {
  const std::optional<TClickAction> firstOfPair = lastClick_;
  const bool pairEnds = afterDoubleClick_;
  lastClick_.reset();
  afterDoubleClick_ = false;
  switch (press) {
    case TIconPress::kRelease:
      if (pairEnds) return std::nullopt;  // the double click's own release
      [[fallthrough]];
    case TIconPress::kClick:
      lastClick_ = ClickAction(windowVisible, windowMinimized);
      return lastClick_;
    case TIconPress::kDoubleClick:
      afterDoubleClick_ = true;
      return firstOfPair ? *firstOfPair : ClickAction(windowVisible, windowMinimized);
    case TIconPress::kOther:
      break;
  }
  return std::nullopt;
}

TTrayGoneShow WhenTrayGoes(bool windowVisible) {
  return windowVisible ? TTrayGoneShow::kStay : TTrayGoneShow::kMinimized;
}

}  // namespace btthermo::tray
