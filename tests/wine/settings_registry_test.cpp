// The settings on Windows, under Wine in a fresh prefix: the registry
// store, its wrong-typed values, the Run value of the autostart, the
// settings dialog opened from the window's menus, and a restart that shows
// the remembered port and connects to the simulated sensor on COM3 by
// itself.
#include "form_fixture.h"  // first: <windows.h> as the window has it

#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "base/wide_text.h"
#include "main_window/win32/win32_settings_dialog.h"
#include "settings/autostart.h"
#include "settings/settings.h"
#include "settings/texts.h"
#include "tests/shared/settings_cases.h"

namespace {

using btthermo::Narrow;
using btthermo::Widen;
using btthermo::settings::TSettings;
using btthermo::settings::TSystemSettingsStore;
using btthermo::win32::TSettingsDialog;
using fixture::TFixture;

// Writes raw bytes straight to the registry, past the store, so a test can plant types and values
// the store would not write itself. The key is created if it is not there. `size` counts bytes,
// and for REG_SZ it has to take in the terminating nul.
void SetValue(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY handle = nullptr;
  ::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                    nullptr);
  ::RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(handle);
}

std::string Text(HWND control) { return Narrow(btthermo::win32::WindowTextW(control)); }
// True for BST_CHECKED alone.
bool Checked(HWND box) { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }
// BM_CLICK is sent, not posted: by the time this returns, the dialog has handled the press, and
// the caller can check its effect on the next line.
void Click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }
// Replaces the field's whole text in one go; no keystrokes are simulated.
void Type(HWND field, const char* text) { ::SetWindowTextW(field, Widen(text).c_str()); }

// Each store test has a registry key of its own, so none sees another's values. This one needs its
// key absent at first: the first Load has to give the plain defaults.
void RegistryRoundTrip() {
  TSystemSettingsStore store("Software\\btthermo-round-trip");
  CHECK(store.Load() == TSettings{});
  CHECK(store.Save(btthermo::settings::cases::Everything()) == std::nullopt);
  // A second store object on the same key: what it reads can only have come from the registry, not
  // from anything the first object remembers.
  CHECK(TSystemSettingsStore("Software\\btthermo-round-trip").Load() ==
        btthermo::settings::cases::Everything());
  // Saved over the full set, with one limit and a port name outside ASCII. Save therefore has to
  // delete the values of settings that are now unset; left alone, they would come back in the next
  // Load.
  TSettings typed;
  typed.Port = "мой датчик";
  typed.LowerLimit = 18;
  CHECK(store.Save(typed) == std::nullopt);
  CHECK(store.Load() == typed);  // the limits no longer set are gone
  // Texts written with blanks around them read back without.
  for (const btthermo::settings::cases::TBlanks& blanks : btthermo::settings::cases::kBlanks) {
    CHECK(store.Save(btthermo::settings::cases::WithBlanks(blanks.before, blanks.after)) ==
          std::nullopt);
    CHECK(store.Load() == btthermo::settings::cases::Everything());
    // Trimming in memory has to give the same settings as a save and a load do, or what the
    // program holds would differ from what it finds after a restart.
    TSettings trimmed = btthermo::settings::cases::WithBlanks(blanks.before, blanks.after);
    btthermo::settings::KeepTrimmed(trimmed);
    CHECK(trimmed == btthermo::settings::cases::Everything());
  }
  CHECK_EQ(TSystemSettingsStore::DefaultLocation(), std::string("Software\\btthermo"));
}

// The MQTT password is sealed with DPAPI: the registry holds a REG_BINARY
// blob that is not the password's text, which a new store reads back.
void MqttPasswordIsSealed() {
  // The same key in both spellings: the wide one lets the test look at the raw values behind the
  // store's back.
  const wchar_t* key = L"Software\\btthermo-password";
  TSystemSettingsStore store("Software\\btthermo-password");
  TSettings s = btthermo::settings::cases::Everything();
  s.MqttPassword = "секретный пароль";
  CHECK(store.Save(s) == std::nullopt);
  HKEY handle = nullptr;
  CHECK(::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) == ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Asked without a buffer, the call gives the type and the size in bytes; the blob is then sized
  // by that and filled by a second call.
  CHECK(::RegQueryValueExW(handle, L"mqtt_password", nullptr, &type, nullptr, &size) ==
        ERROR_SUCCESS);
  CHECK_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::string blob(size, '\0');
  ::RegQueryValueExW(handle, L"mqtt_password", nullptr, &type, reinterpret_cast<BYTE*>(blob.data()),
                     &size);
  // Registry texts are UTF-16, so a password written unsealed could lie there in either encoding,
  // and both are searched for. The 16 characters here are 31 bytes in UTF-8 and 32 in UTF-16.
  const std::wstring wide = Widen(s.MqttPassword);
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()),
                              wide.size() * sizeof(wchar_t));
  // A sealed blob carries more than the text itself, so it has to be longer than the 31 bytes of
  // UTF-8.
  CHECK(size > s.MqttPassword.size());
  CHECK(blob.find(s.MqttPassword) == std::string::npos);  // not the UTF-8 text
  CHECK(blob.find(wideBytes) == std::string::npos);       // nor the UTF-16
  // The other MQTT values under the file's key names, as plain values.
  wchar_t host[64] = {};
  // The size goes in as bytes, 128 for 64 characters. The array starts zeroed, so the text read
  // into it ends with a nul.
  DWORD hostSize = sizeof host;
  CHECK(::RegQueryValueExW(handle, L"mqtt_host", nullptr, &type, reinterpret_cast<BYTE*>(host),
                           &hostSize) == ERROR_SUCCESS);
  CHECK_EQ(Narrow(host), std::string("broker.home.arpa"));
  ::RegCloseKey(handle);
  CHECK(TSystemSettingsStore("Software\\btthermo-password").Load() == s);

  // A blob that cannot be unsealed reads as no password; the rest stays.
  const BYTE damaged[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes that DPAPI did not make, under the right name and type: unsealing is what fails
  // here, not the type check.
  SetValue(key, L"mqtt_password", REG_BINARY, damaged, sizeof damaged);
  TSettings expected = s;
  expected.MqttPassword.clear();
  CHECK(store.Load() == expected);
  // No password: no value left.
  CHECK(store.Save(expected) == std::nullopt);
  ::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle);
  // ERROR_FILE_NOT_FOUND is the registry's answer for a missing value. An empty password has to
  // remove the value, not leave an empty or a stale blob behind.
  CHECK(::RegQueryValueExW(handle, L"mqtt_password", nullptr, &type, nullptr, &size) ==
        ERROR_FILE_NOT_FOUND);
  ::RegCloseKey(handle);
  CHECK(store.Load() == expected);
  CHECK(btthermo::settings::SystemPasswordPlace() == btthermo::settings::TPasswordPlace::kDpapi);
}

// A value of the wrong type or out of range takes its default; the others
// are kept.
void WrongTypedValuesFallBack() {
  const wchar_t* key = L"Software\\btthermo-wrong";
  TSystemSettingsStore store("Software\\btthermo-wrong");
  // Starts from a full set of settings, so that a value falling back to its default can be told
  // from one that was kept.
  CHECK(store.Save(btthermo::settings::cases::Everything()) == std::nullopt);
  const std::wstring thirty = L"30";
  // A number kept as text is not converted: the upper limit ends up unset, not 30. The size is (2
  // + 1) * 2 = 6 bytes, the nul included.
  SetValue(key, L"upper_limit", REG_SZ, thirty.c_str(),
           static_cast<DWORD>((thirty.size() + 1) * sizeof(wchar_t)));
  // 5000 is above the 1440 minutes the silence may last. The 2 serves twice: as a flag that is
  // neither 0 nor 1, which reads as off, and as a number where the port's text belongs.
  const DWORD big = 5000, two = 2;
  SetValue(key, L"silence_minutes", REG_DWORD, &big, sizeof big);
  SetValue(key, L"tray_icon", REG_DWORD, &two, sizeof two);
  SetValue(key, L"Port", REG_DWORD, &two, sizeof two);
  // The text says 30 while the default is 31, so a text wrongly taken for a number would show in
  // the comparison below.
  SetValue(key, L"keep_days", REG_SZ, thirty.c_str(),
           static_cast<DWORD>((thirty.size() + 1) * sizeof(wchar_t)));
  TSettings expected = btthermo::settings::cases::Everything();
  expected.UpperLimit.reset();
  expected.SilenceMinutes.reset();
  expected.TrayIcon = false;
  expected.Port.clear();
  expected.KeepDays = 31;
  CHECK(store.Load() == expected);
  // The kept days out of range: the default too.
  const DWORD tooMany = 367;
  // One past the longest allowed, 366.
  SetValue(key, L"keep_days", REG_DWORD, &tooMany, sizeof tooMany);
  CHECK_EQ(store.Load().KeepDays, 31);
  // The MQTT port out of range, a prefix with a wildcard: their defaults.
  const DWORD noPort = 0;
  // One below the lowest allowed port, 1; the default 1883 has to come back.
  SetValue(key, L"mqtt_port", REG_DWORD, &noPort, sizeof noPort);
  // "+" is a wildcard of MQTT topic filters and may not stand in a topic that is published to, so
  // the whole prefix is given up, not just its last level.
  const std::wstring wildcard = L"ha/+";
  SetValue(key, L"mqtt_prefix", REG_SZ, wildcard.c_str(),
           static_cast<DWORD>((wildcard.size() + 1) * sizeof(wchar_t)));
  const TSettings loaded = store.Load();
  CHECK_EQ(loaded.MqttPort, 1883);
  CHECK_EQ(loaded.MqttPrefix, std::string("homeassistant"));
  CHECK_EQ(loaded.MqttHost, std::string("broker.home.arpa"));
}

// The names of the registry's values, all as the settings file's keys.
std::vector<std::wstring> ValueNames(const wchar_t* key) {
  std::vector<std::wstring> names;
  HKEY handle = nullptr;
  // A key that cannot be opened gives an empty list, the same as a key without values.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    // Set anew on each turn: the call takes the buffer's room in characters and overwrites it with
    // the length of the name found, without the nul. Carried over, a short name would leave too
    // little room for a longer one.
    DWORD size = 256;
    // Any failure ends the list; past the last value it is ERROR_NO_MORE_ITEMS.
    if (::RegEnumValueW(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, size);
  }
  ::RegCloseKey(handle);
  return names;
}

// Compares the spelling exactly, case included, although the registry itself ignores case when it
// looks a name up.
bool HasName(const std::vector<std::wstring>& names, const wchar_t* name) {
  for (const std::wstring& each : names) {
    if (each == name) return true;
  }
  return false;
}

// Settings kept by an earlier version, under its CamelCase names: read, and
// saved under the new names with the old ones gone.  A new name beside an
// old one wins.
void OldValueNamesAreRead() {
  const wchar_t* key = L"Software\\btthermo-old-names";
  const DWORD upper = 30, lower = 10, silence = 15, days = 90, on = 1;
  struct TOldValue {
    const wchar_t* oldName;
    const wchar_t* newName;
    const DWORD* value;
  };
  // The settings whose name changed by more than its case. Port and Autostart are written apart
  // from the table: the registry ignores case, so for it "Autostart" and "autostart" name one
  // value, and there is no old one to look for afterwards.
  const TOldValue kOld[] = {
      {L"UpperLimit", L"upper_limit", &upper},
      {L"LowerLimit", L"lower_limit", &lower},
      {L"SilenceMinutes", L"silence_minutes", &silence},
      {L"KeepDays", L"keep_days", &days},
      {L"TrayIcon", L"tray_icon", &on},
      {L"MinimizeToTray", L"minimize_to_tray", &on},
      {L"StartMinimized", L"start_minimized", &on},
  };
  for (const TOldValue& old : kOld) SetValue(key, old.oldName, REG_DWORD, old.value, sizeof(DWORD));
  const std::wstring port = L"COM7";
  SetValue(key, L"Port", REG_SZ, port.c_str(),
           static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
  SetValue(key, L"Autostart", REG_DWORD, &on, sizeof on);
  TSettings expected;
  expected.Port = "COM7";
  expected.UpperLimit = 30;
  expected.LowerLimit = 10;
  expected.SilenceMinutes = 15;
  expected.KeepDays = 90;
  expected.TrayIcon = expected.MinimizeToTray = expected.Autostart = expected.StartMinimized = true;
  TSystemSettingsStore store("Software\\btthermo-old-names");
  // Read before anything is saved: Load alone has to understand the old names, without a step that
  // moves them first.
  CHECK(store.Load() == expected);

  CHECK(store.Save(expected) == std::nullopt);
  const std::vector<std::wstring> names = ValueNames(key);
  // One save has to do both halves, write the new name and delete the old.
  for (const TOldValue& old : kOld) {
    CHECK(HasName(names, old.newName));
    CHECK(!HasName(names, old.oldName));
  }
  CHECK(TSystemSettingsStore("Software\\btthermo-old-names").Load() == expected);

  // The silence turned off since: its old value, left by a copy of the
  // earlier version, does not come back.
  SetValue(key, L"SilenceMinutes", REG_DWORD, &silence, sizeof silence);
  // An unset silence has no new value to win over the old one. Save therefore has to delete the
  // old name even where it writes nothing; otherwise the next Load would find 15 minutes again.
  TSettings quiet = expected;
  quiet.SilenceMinutes.reset();
  quiet.UpperLimit = 40;
  CHECK(store.Save(quiet) == std::nullopt);
  CHECK(!HasName(ValueNames(key), L"SilenceMinutes"));
  CHECK(store.Load() == quiet);
  // Both names there (an earlier version ran after this one): the new wins.
  SetValue(key, L"UpperLimit", REG_DWORD, &upper, sizeof upper);
  // The old name says 30, the new one 40 from the save above.
  CHECK(store.Load().UpperLimit == 40);
}

// Works on the user's one Run value, not on a key of the test's own, so it needs the entry absent
// at the start and removes it at the end. The path has a blank in it: the quotes keep Windows from
// splitting it there, and --minimized stands outside them as an argument. Removing an entry that
// is already gone counts as success.
void RunValueComesAndGoes() {
  const std::string program = "C:\\Program Files\\btthermo\\btthermo.exe";
  CHECK_EQ(btthermo::settings::AutostartEntry(), std::string());
  CHECK(btthermo::settings::SetAutostart(true, program, true) == std::nullopt);
  CHECK_EQ(btthermo::settings::AutostartEntry(), "\"" + program + "\" --minimized");
  CHECK(btthermo::settings::SetAutostart(true, program, false) == std::nullopt);
  CHECK_EQ(btthermo::settings::AutostartEntry(), "\"" + program + "\"");
  CHECK(btthermo::settings::SetAutostart(false, program, false) == std::nullopt);
  CHECK_EQ(btthermo::settings::AutostartEntry(), std::string());
  CHECK(btthermo::settings::SetAutostart(false, program, false) == std::nullopt);
}

// Acts on the settings dialog from inside its own loop, once it shows.
std::function<void(TSettingsDialog&)> gUser;
// Makes the callback act once for each opening of the dialog; cleared before the timer starts.
bool gSeen = false;
// Runs on the test's own thread, called from whichever message loop dispatches the timer. Ticks
// that come before the dialog is visible do nothing, and the next one, about 20 ms later, looks
// again.
void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = ::FindWindowW(TSettingsDialog::kClassName, nullptr);
  TSettingsDialog* dialog = TSettingsDialog::Of(window);
  if (dialog == nullptr || gSeen || !::IsWindowVisible(window)) return;
  // Set before the call, not after: `gUser` may dispatch messages itself, as the MQTT test does,
  // and a further tick would then start it a second time inside the first.
  gSeen = true;
  gUser(*dialog);
  // A dialog left open by `gUser`, say after a refused OK, would keep its loop and the whole test
  // waiting for ever.
  if (::IsWindowVisible(window)) Click(dialog->Cancel);  // the test ends
}

// Opens the dialog with `command` sent to the window (the system menu's
// item) and runs `user` on it.  False when no dialog showed.
bool WithDialog(TFixture& f, const std::function<void(TSettingsDialog&)>& user) {
  // Both globals have to be ready before the timer can fire. The dialog runs its loop inside the
  // WM_SYSCOMMAND send, so `user` has finished when the send returns, and the lambdas may capture
  // the caller's locals by reference.
  gUser = user;
  gSeen = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OnTimer);
  ::SendMessageW(f.window.Handle(), WM_SYSCOMMAND, fixture::TFormWindow::kCommandSettings, 0);
  ::KillTimer(nullptr, timer);
  TFixture::Pump();
  // Tells only that a dialog was shown and `user` ran; what `user` found is reported by its own
  // checks.
  return gSeen;
}

// Opens the dialog three times on one window, and each opening starts from what the one before
// left: first refused and then accepted input, then a cancel, then the autostart turned off.
void DialogFromTheMenu() {
  TSystemSettingsStore store("Software\\btthermo-dialog");
  // The silence stays unset on purpose: its box has to show unchecked and its field disabled,
  // while the two limits show theirs filled in.
  TSettings kept;
  kept.UpperLimit = 30;
  kept.LowerLimit = 10;
  kept.TrayIcon = true;
  kept.KeepDays = 90;
  CHECK(store.Save(kept) == std::nullopt);
  TFixture f;
  f.form.Program().UseSettings(store, "C:\\bt\\btthermo.exe");

  // Both menus have the item.
  HMENU system = ::GetSystemMenu(f.window.Handle(), FALSE);
  wchar_t item[64] = {};
  ::GetMenuStringW(system, fixture::TFormWindow::kCommandSettings, item, 64, MF_BYCOMMAND);
  CHECK_EQ(Narrow(item), std::string("Настройки…"));

  CHECK(WithDialog(f, [&](TSettingsDialog& d) {
    CHECK_EQ(Text(d.Handle()), std::string("Настройки"));
    CHECK_EQ(Text(d.Upper.Enabled), std::string("Верхняя граница, °C"));
    CHECK_EQ(Text(d.Lower.Enabled), std::string("Нижняя граница, °C"));
    CHECK_EQ(Text(d.Autostart), std::string("Запускать вместе с системой"));
    CHECK_EQ(Text(d.Ok), std::string("OK"));
    CHECK_EQ(Text(d.Cancel), std::string("Отмена"));
    CHECK(Checked(d.Upper.Enabled) && Checked(d.Lower.Enabled) && !Checked(d.Silence.Enabled));
    CHECK_EQ(Text(d.Upper.Value), std::string("30"));
    CHECK_EQ(Text(d.Lower.Value), std::string("10"));
    CHECK(!::IsWindowEnabled(d.Silence.Value));
    CHECK_EQ(Text(d.KeepDays.Label), std::string("Хранить все показания, дней"));
    CHECK_EQ(Text(d.KeepDays.Value), std::string("90"));
    CHECK(::IsWindowVisible(d.KeepDays.Value) && ::IsWindowEnabled(d.KeepDays.Value));
    CHECK(Checked(d.TrayIcon) && !Checked(d.StartMinimized));
    CHECK(::IsWindowVisible(d.TrayIcon) && ::IsWindowVisible(d.MinimizeToTray));
    CHECK(::IsWindowEnabled(d.MinimizeToTray));
    {
      CHECK_EQ(Text(d.TrayIcon), std::string("Показывать значок в области уведомлений"));
      CHECK_EQ(Text(d.MinimizeToTray), std::string("Сворачивать в значок"));
      // Each on a row of its own, above the autostart's.
      RECT tray{}, minimize{}, autostart{};
      ::GetWindowRect(d.TrayIcon, &tray);
      ::GetWindowRect(d.MinimizeToTray, &minimize);
      ::GetWindowRect(d.Autostart, &autostart);
      // Screen coordinates grow downwards, so one control's bottom at or above the next one's top
      // means separate rows without overlap.
      CHECK(tray.bottom <= minimize.top && minimize.bottom <= autostart.top);
      // The kept days on their own row after the silence's, beside their label.
      RECT silence{}, days{}, daysLabel{};
      ::GetWindowRect(d.Silence.Value, &silence);
      ::GetWindowRect(d.KeepDays.Value, &days);
      ::GetWindowRect(d.KeepDays.Label, &daysLabel);
      CHECK(silence.bottom <= days.top && days.bottom <= tray.top);
      // Beside each other means two things: the label ends before the field begins, and their
      // vertical spans overlap.
      CHECK(daysLabel.right <= days.left && daysLabel.top < days.bottom &&
            days.top < daysLabel.bottom);
      RECT client{};
      ::GetClientRect(d.Handle(), &client);
      // GetWindowRect gives screen coordinates, while the client area starts at 0,0. The rectangle
      // is mapped as its two corner points before the two are compared, to show that OK is not cut
      // off at the bottom.
      RECT ok{};
      ::GetWindowRect(d.Ok, &ok);
      ::MapWindowPoints(nullptr, d.Handle(), reinterpret_cast<POINT*>(&ok), 2);
      CHECK(ok.bottom <= client.bottom);
    }
    CHECK(::IsWindowVisible(d.Autostart));
    // "Сворачивать в значок" waits for the icon's box, both ways.
    ::SendMessageW(d.TrayIcon, BM_CLICK, 0, 0);
    CHECK(!Checked(d.TrayIcon) && !::IsWindowEnabled(d.MinimizeToTray));
    ::SendMessageW(d.TrayIcon, BM_CLICK, 0, 0);
    CHECK(Checked(d.TrayIcon) && ::IsWindowEnabled(d.MinimizeToTray));

    // Three mistakes for one press of OK: an upper limit of 5 under the lower 10, and 0 for both
    // the silence and the kept days, whose least is 1. Each has to show under its own field at
    // once, and the limits' conflict under the upper one alone.
    Type(d.Upper.Value, "5");
    Click(d.Silence.Enabled);
    CHECK(::IsWindowEnabled(d.Silence.Value));
    Type(d.Silence.Value, "0");
    Type(d.KeepDays.Value, "0");
    Click(d.Ok);
    CHECK(::IsWindowVisible(d.Handle()));  // refused
    CHECK_EQ(Text(d.Upper.Error), std::string("Верхняя граница должна быть выше нижней"));
    CHECK_EQ(Text(d.Lower.Error), std::string());
    CHECK_EQ(Text(d.Silence.Error), std::string("Введите целое число от 1 до 1440"));
    CHECK_EQ(Text(d.KeepDays.Error), std::string("Введите целое число от 1 до 366"));
    Type(d.Lower.Value, "abc");
    Click(d.Ok);
    CHECK_EQ(Text(d.Lower.Error), std::string("Введите целое число от 0 до 255"));
    CHECK(store.Load() == kept);  // nothing kept meanwhile

    // Without a lower limit 35 has nothing to conflict with, so "week" is the one mistake left.
    // The errors of the fields now right have to go, and the focus has to land on the field
    // refused.
    Type(d.Upper.Value, "35");
    Click(d.Lower.Enabled);  // no lower limit
    Type(d.Silence.Value, "90");
    Type(d.KeepDays.Value, "week");
    Click(d.Ok);
    CHECK(::IsWindowVisible(d.Handle()));  // the days alone refused
    CHECK_EQ(Text(d.Upper.Error), std::string());
    CHECK_EQ(Text(d.KeepDays.Error), std::string("Введите целое число от 1 до 366"));
    CHECK(::GetFocus() == d.KeepDays.Value);
    // The highest number of days allowed, so the range includes its end.
    Type(d.KeepDays.Value, "366");
    Click(d.Autostart);
    Click(d.Ok);
    CHECK(!::IsWindowVisible(d.Handle()));
  }));
  // Built from the settings first kept, so the comparison also shows that the boxes nobody
  // touched, such as the icon's, came through unchanged.
  TSettings expected = kept;
  expected.UpperLimit = 35;
  expected.LowerLimit.reset();
  expected.SilenceMinutes = 90;
  expected.KeepDays = 366;
  expected.Autostart = true;
  CHECK(store.Load() == expected);
  // The running program has to hold the new settings too, not just the registry.
  CHECK(f.form.Program().Settings == expected);
  // No --minimized, as that box was left off; the path is quoted even though it has no blank.
  CHECK_EQ(btthermo::settings::AutostartEntry(), std::string("\"C:\\bt\\btthermo.exe\""));
  // A modal dialog disables its owner while it is open; the window has to take input again
  // afterwards.
  CHECK(::IsWindowEnabled(f.window.Handle()));

  // Отмена changes nothing; the dialog shows what was kept.
  CHECK(WithDialog(f, [&](TSettingsDialog& d) {
    CHECK_EQ(Text(d.Upper.Value), std::string("35"));
    CHECK_EQ(Text(d.KeepDays.Value), std::string("366"));
    CHECK_EQ(Text(d.KeepDays.Error), std::string());
    CHECK(!Checked(d.Lower.Enabled));
    Type(d.Upper.Value, "99");
    // The autostart is on at this point, so a click that took effect before OK would remove the
    // Run value checked below.
    Click(d.Autostart);
    Click(d.Cancel);
    CHECK(!::IsWindowVisible(d.Handle()));
  }));
  CHECK(store.Load() == expected);
  CHECK(f.form.Program().Settings == expected);
  CHECK_EQ(btthermo::settings::AutostartEntry(), std::string("\"C:\\bt\\btthermo.exe\""));

  // Turned off, the Run value goes.
  CHECK(WithDialog(f, [&](TSettingsDialog& d) {
    Click(d.Autostart);
    Click(d.Ok);
  }));
  CHECK_EQ(btthermo::settings::AutostartEntry(), std::string());
  CHECK(f.errors.empty());
}

// The dialog's MQTT group, opened directly with a context of the test's.
std::string gStatus;
// Builds the dialog without a window or a store: the settings go in through the constructor and
// the chosen ones come back from Run.
void MqttGroup() {
  TSettings current;
  current.Port = "COM3";
  current.MqttHost = "broker.local";
  current.MqttPort = 8883;
  current.MqttUser = "дом";
  current.MqttPassword = "секрет";
  current.MqttTls = true;  // kept, but Windows has no TLS
  btthermo::settings::TDialogContext context;
  context.ComputerName = "KITCHEN-PC";
  context.PasswordPlace = btthermo::settings::SystemPasswordPlace();
  gStatus = "MQTT: подключено";
  // A function rather than a text, so that the dialog can ask again; the test changes `gStatus`
  // under it later.
  context.MqttStatus = [] { return gStatus; };
  TSettingsDialog d(current, nullptr, context);
  const TSettingsDialog::TMqttGroup& m = d.Mqtt;
  CHECK_EQ(Text(m.Group), std::string("MQTT"));
  CHECK_EQ(Text(m.Enabled), std::string("Публиковать по MQTT"));
  CHECK_EQ(Text(m.Host.Label), std::string("Сервер"));
  CHECK_EQ(Text(m.Port.Label), std::string("Порт"));
  CHECK_EQ(Text(m.User.Label), std::string("Имя пользователя"));
  CHECK_EQ(Text(m.Password.Label), std::string("Пароль"));
  CHECK_EQ(Text(m.SensorName.Label), std::string("Имя датчика"));
  CHECK_EQ(Text(m.Prefix.Label), std::string("Префикс Home Assistant"));
  CHECK(!Checked(m.Enabled));
  CHECK_EQ(Text(m.Host.Value), std::string("broker.local"));
  CHECK_EQ(Text(m.Port.Value), std::string("8883"));
  CHECK_EQ(Text(m.User.Value), std::string("дом"));
  CHECK_EQ(Text(m.Password.Value), std::string("секрет"));
  CHECK((::GetWindowLongW(m.Password.Value, GWL_STYLE) & ES_PASSWORD) != 0);
  CHECK(::SendMessageW(m.Password.Value, EM_GETPASSWORDCHAR, 0, 0) != 0);
  // No sensor name is set, so the field offers one made from the port and the computer's name. It
  // is a suggestion only: left untouched, it does not turn up in the settings chosen at the end.
  CHECK_EQ(Text(m.SensorName.Value), std::string("Температура COM3 (KITCHEN-PC)"));
  CHECK_EQ(Text(m.Prefix.Value), std::string("homeassistant"));
  // Looks at the control's own style bit. IsWindowVisible would also depend on the dialog itself
  // being shown, which makes it no test of the box.
  CHECK((::GetWindowLongW(m.Tls, GWL_STYLE) & WS_VISIBLE) == 0);  // plain TCP only
  CHECK_EQ(Text(m.PasswordPlace), std::string("Пароль защищён Windows (DPAPI)"));
  CHECK_EQ(Text(m.Status), std::string("MQTT: подключено"));

  // Inside the group, below the check boxes, above OK; each field beside
  // its label.
  RECT group{}, start{}, host{}, hostLabel{}, status{}, ok{}, client{};
  ::GetWindowRect(m.Group, &group);
  ::GetWindowRect(d.StartMinimized, &start);
  ::GetWindowRect(m.Host.Value, &host);
  ::GetWindowRect(m.Host.Label, &hostLabel);
  ::GetWindowRect(m.Status, &status);
  ::GetWindowRect(d.Ok, &ok);
  CHECK(start.bottom <= group.top && group.bottom <= ok.top);
  CHECK(group.left < hostLabel.left && hostLabel.right <= host.left && host.right < group.right);
  CHECK(group.top < status.top && status.bottom <= group.bottom);
  ::GetClientRect(d.Handle(), &client);
  ::MapWindowPoints(nullptr, d.Handle(), reinterpret_cast<POINT*>(&ok), 2);
  CHECK(ok.bottom <= client.bottom);

  // Set by hand instead of through WithDialog, because this dialog is opened by Run and not by a
  // menu command.
  gUser = [&](TSettingsDialog& dialog) {
    const TSettingsDialog::TMqttGroup& g = dialog.Mqtt;
    // The status is asked again while the dialog is open.
    gStatus = "Connection refused";
    const DWORD startTick = ::GetTickCount();
    MSG message{};
    // The dialog's own loop is held up while this callback runs, so messages are dispatched here,
    // or its refresh of the status could not happen. It waits at most 5 s; the unsigned difference
    // of ticks stays right even when the counter wraps.
    while (Text(g.Status) != "Connection refused" && ::GetTickCount() - startTick < 5000) {
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::Sleep(20);
    }
    CHECK_EQ(Text(g.Status), std::string("Connection refused"));

    // Off: the fields wait for the box.
    for (HWND w : {g.Host.Value, g.Port.Value, g.User.Value, g.Password.Value, g.SensorName.Value,
                   g.Prefix.Value}) {
      CHECK(!::IsWindowEnabled(w));
    }
    Click(g.Enabled);
    for (HWND w : {g.Host.Value, g.Port.Value, g.User.Value, g.Password.Value, g.SensorName.Value,
                   g.Prefix.Value}) {
      CHECK(::IsWindowEnabled(w));
    }
    // Three mistakes again: no host, a port below 1, and a prefix with an empty level between its
    // two slashes. The focus goes to the first of them, the host.
    Type(g.Host.Value, "");
    Type(g.Port.Value, "0");
    Type(g.Prefix.Value, "home//assistant");
    Click(dialog.Ok);
    CHECK(::IsWindowVisible(dialog.Handle()));
    CHECK_EQ(Text(g.Host.Error), std::string("Введите имя или адрес сервера"));
    CHECK_EQ(Text(g.Port.Error), std::string("Введите целое число от 1 до 65535"));
    CHECK_EQ(Text(g.Prefix.Error), std::string("Нужен префикс без «+», «#» и пустых уровней"));
    CHECK(::GetFocus() == g.Host.Value);
    Type(g.Host.Value, "  10.0.0.5 ");  // blanks around a text are not kept
    Type(g.Port.Value, "1883");
    Type(g.Prefix.Value, "ha\t");
    Type(g.Password.Value, "новый");
    Click(dialog.Ok);
    CHECK(!::IsWindowVisible(dialog.Handle()));
  };
  gSeen = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OnTimer);
  // Blocks until the dialog closes; the timer's callback does the typing and the pressing
  // meanwhile.
  const std::optional<TSettings> chosen = d.Run();
  ::KillTimer(nullptr, timer);
  CHECK(gSeen);
  CHECK(chosen.has_value());
  if (chosen) {
    // Starting from `current` shows that what was not typed over, such as the user's name and the
    // port of the sensor, comes back as it went in.
    TSettings expected = current;
    expected.MqttEnabled = true;
    expected.MqttHost = "10.0.0.5";
    expected.MqttPort = 1883;
    expected.MqttPrefix = "ha";
    expected.MqttPassword = "новый";
    expected.MqttTls = false;  // plain TCP on Windows
    CHECK(*chosen == expected);
  }
}

// The window of a restart: a link on the system's serial service (COM3 is
// the simulated sensor sending 23), opens run in place.
struct TRealWindow {
  // The order of the members matters: the form is built on the link, and the window on the form.
  // Members are destroyed in reverse, so each goes before what it refers to.
  btthermo::TPortLink link;
  btthermo::TForm1 form{link};
  // Optional because the window is made in the constructor's body, after the form has been given
  // its settings.
  std::optional<fixture::TFormWindow> window;
  explicit TRealWindow(TSystemSettingsStore& store) {
    // Runs the open inside the call instead of on a thread, so the status is already there when
    // the constructor or a pick returns and the checks need no waiting.
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    form.Program().UseSettings(store, "");
    window.emplace(btthermo::Form1Description(), form, ::GetModuleHandleW(nullptr),
                   [](HWND, const btthermo::TMessage&) {});
    form.Program().ConnectRemembered(form.ComPort);
    window->Show(SW_SHOWNORMAL);
    TFixture::Pump();
  }
  // Closes the window as a user would, while the form and the link still exist.
  ~TRealWindow() { ::SendMessageW(window->Handle(), WM_CLOSE, 0, 0); }
};

// The inner scope ends the first window before the second is built on the same store, as a restart
// would. The pick is made in two messages because CB_SETCURSEL does not notify the parent: the
// CBN_SELCHANGE a user's pick causes has to be sent along. Index 2 is COM3, the list starting at
// COM1.
void RestartConnectsToTheRememberedPort() {
  TSystemSettingsStore store("Software\\btthermo-restart");
  {
    TRealWindow first(store);
    CHECK_EQ(first.form.ComPort->Text(), std::string("Выберите порт"));
    CHECK_EQ(first.form.Label2->Caption(), std::string());
    // A pick of "COM3" from the list.
    auto* box = dynamic_cast<btthermo::win32::TComboBoxControl*>(first.form.ComPort);
    ::SendMessageW(box->Handle(), CB_SETCURSEL, 2, 0);
    ::SendMessageW(first.window->Handle(), WM_COMMAND,
                   MAKEWPARAM(::GetDlgCtrlID(box->Handle()), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(box->Handle()));
    CHECK_EQ(first.form.Label2->Caption(), std::string("Соединение установлено"));
  }
  // The pick alone has to keep the port; no settings dialog was opened.
  CHECK_EQ(store.Load().Port, std::string("COM3"));

  TRealWindow second(store);
  // Nothing is picked in the second window: the text, the index and the connection all have to
  // come from the remembered name.
  CHECK_EQ(second.form.ComPort->Text(), std::string("COM3"));
  CHECK_EQ(second.form.ComPort->ItemIndex(), 2);
  CHECK_EQ(second.form.Label2->Caption(), std::string("Соединение установлено"));
  const DWORD start = ::GetTickCount();
  // Polls by calling the timer's handler every 250 ms, for at most 5 s, as the sensor's bytes need
  // time to arrive. The check after the loop is what fails if 23 never came.
  while (second.form.Label1->Caption() != "23" && ::GetTickCount() - start < 5000) {
    ::Sleep(250);
    second.form.Timer1Timer(second.form.Timer1);
  }
  CHECK_EQ(second.form.Label1->Caption(), std::string("23"));
}

// The reminder's row, under the silence's and above the kept days, off by
// default; each case of the shared table typed in and OK pressed.
void ReminderRow() {
  // Nothing has been saved under this key, so the first opening shows the defaults.
  TSystemSettingsStore store("Software\\btthermo-reminder");
  TFixture f;
  f.form.Program().UseSettings(store, "C:\\bt\\btthermo.exe");
  CHECK(WithDialog(f, [&](TSettingsDialog& d) {
    CHECK_EQ(Text(d.Reminder.Enabled), std::string("Напоминать, пока тревога длится, каждые, мин"));
    CHECK(!Checked(d.Reminder.Enabled));
    CHECK(!::IsWindowEnabled(d.Reminder.Value));
    CHECK_EQ(Text(d.Reminder.Value), std::string());
    RECT silence{}, reminder{}, days{};
    ::GetWindowRect(d.Silence.Enabled, &silence);
    ::GetWindowRect(d.Reminder.Enabled, &reminder);
    ::GetWindowRect(d.KeepDays.Label, &days);
    CHECK(silence.bottom <= reminder.top && reminder.bottom <= days.top);
  }));
  for (const btthermo::settings::cases::TReminderInput& input :
       btthermo::settings::cases::kReminderInputs) {
    // The cases build on one another: an accepted one stays in the store for the next, so a
    // refused one is compared with what was there just before it and not with the defaults.
    const TSettings before = store.Load();
    bool closed = false;
    CHECK(WithDialog(f, [&](TSettingsDialog& d) {
      // The box shows what the last accepted case left, so it is clicked only where it differs
      // from this case.
      if (Checked(d.Reminder.Enabled) != input.on) Click(d.Reminder.Enabled);
      CHECK((::IsWindowEnabled(d.Reminder.Value) != FALSE) == input.on);
      Type(d.Reminder.Value, input.text);
      Click(d.Ok);
      closed = !::IsWindowVisible(d.Handle());
      CHECK_EQ(Text(d.Reminder.Error), std::string(input.reason));
      if (!closed) {
        CHECK(::GetFocus() == d.Reminder.Value);
      }
    }));
    // An empty reason in the table stands for input that is accepted: the dialog closes exactly
    // then.
    CHECK(closed == std::string(input.reason).empty());
    if (!closed) {
      CHECK(store.Load() == before);  // nothing kept
      continue;
    }
    CHECK(store.Load().ReminderMinutes == input.minutes);
    // The alarms of the running session have to take the new interval too, without a restart.
    CHECK(f.form.Program().Session().Alarms.Limits().reminder == input.minutes);  // applied at once
  }
}

}  // namespace

// The tests count on a fresh registry, since several begin by reading a key nobody has written.
// The Run value is shared by the autostart test and the menu test, and both leave it removed.
int main() {
  check::Run("registry round trip", RegistryRoundTrip);
  check::Run("wrong-typed registry values fall back", WrongTypedValuesFallBack);
  check::Run("values under the old names are read and moved", OldValueNamesAreRead);
  check::Run("the MQTT password is sealed with DPAPI", MqttPasswordIsSealed);
  check::Run("the settings dialog's MQTT group", MqttGroup);
  check::Run("the Run value comes and goes", RunValueComesAndGoes);
  check::Run("the settings dialog from the menu", DialogFromTheMenu);
  check::Run("the settings dialog's reminder row", ReminderRow);
  check::Run("a restart connects to the remembered port", RestartConnectsToTheRememberedPort);
  return check::Summary();
}
